// The one file-descriptor owner: whatever it holds is closed exactly once,
// by whichever owner holds it last.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"

namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

TEST(Fd, ClosesWhatItHoldsOnceByItsLastOwner) {
    const int raw = open_null();
    ASSERT_GE(raw, 0);
    {
        platform::Fd first(raw);
        EXPECT_TRUE(first.valid());
        platform::Fd moved(std::move(first));
        EXPECT_FALSE(first.valid()); // NOLINT(bugprone-use-after-move): the moved-from state
        EXPECT_EQ(moved.get(), raw);
        platform::Fd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(Fd, ResetReleaseAndCloseEachEndOwnership) {
    const struct {
        const char* what;
        void (*end)(platform::Fd&);
        bool still_open; // the descriptor outlives the owner's step
    } steps[] = {
        {"reset", [](platform::Fd& f) { f.reset(); }, false},
        {"reset to another", [](platform::Fd& f) { f.reset(open_null()); }, false},
        {"close", [](platform::Fd& f) { EXPECT_TRUE(f.close()); }, false},
        {"release", [](platform::Fd& f) { (void)f.release(); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const int raw = open_null();
        ASSERT_GE(raw, 0);
        {
            platform::Fd f(raw);
            s.end(f);
            EXPECT_EQ(is_open(raw), s.still_open);
        }
        EXPECT_EQ(is_open(raw), s.still_open);
        if (s.still_open) ::close(raw);
    }
    // Nothing held: close reports it, and the owner closes nothing.
    platform::Fd none;
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(none.close());
}
