// The access digest: the factory password of the manufacturer's area and the
// memory-access password of the engineering tools travel only as this
// digest. The two wrapping texts are one constant for both uses; they are
// never logged.
#pragma once

#include <string_view>

#include "common/md5.h"

namespace access_digest_texts {
// 11 and 15 characters, two words each.
constexpr std::string_view kPrefix = "amber gates";
constexpr std::string_view kSuffix = "silver lanterns";
} // namespace access_digest_texts

// MD5 of the lower-cased prefix + password + suffix, cut to 255 characters
// as the datalogger's own text is.
TMd5Digest access_digest(std::string_view password);
