// Fresh device globals, a sink that records what the editors queue, and
// captured message boxes: the form models run without an engine or Qt.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "brannox/devicedlg/devicedlg.h"
#include "common/byteorder.h"
#include "platform/msgbox.h"

// Lets a form model run against plain memory and leaves everything it did open to checking. A form
// gets ctx, and each command it queues through the sink becomes one TQueued, kept in sending
// order.
struct TQueued {
    uint8_t code;
    uint16_t key;
    std::vector<uint8_t> body;
};

class RecordingSink : public TCommandSink {
  public:
    std::vector<TQueued> queued;
    std::vector<std::string> lines;
    bool refuse = false;
    // With refuse set, nothing is recorded and the caller gets false. The fourth argument is not
    // kept.
    bool queue(uint8_t code, uint16_t key, const std::vector<uint8_t>& body, uint16_t) override {
        if (refuse) return false;
        queued.push_back({code, key, body});
        return true;
    }
    void log(const std::string& text) override { lines.push_back(text); }
};

class FormTest : public ::testing::Test {
  protected:
    TSessionGlobals s;
    TDeviceGlobals d;
    RecordingSink sink;
    TNotifier notify;
    // Built from the four members above, so it must stay declared after them.
    TDeviceContext ctx{s, d, sink, notify};
    std::unique_ptr<platform::MessageCapture> boxes = std::make_unique<platform::MessageCapture>();

    // A derived fixture calls this first, then lays its own values over the fresh globals.
    void SetUp() override {
        init_globals(s, d);
        s.station_id = "STN";
    }
    std::vector<std::string> texts() const { return boxes->texts(); }
    std::vector<int> codes() const {
        std::vector<int> v;
        for (const auto& q : sink.queued)
            v.push_back(q.code);
        return v;
    }
};
