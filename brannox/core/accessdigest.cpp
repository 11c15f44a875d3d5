/*
 * Turns a password into the digest of its wrapped, lower-cased text.
 */
#include "brannox/core/accessdigest.h"

#include <cctype>
#include <string>

TMd5Digest access_digest(std::string_view password) {
    std::string text(access_digest_texts::kPrefix);
    text += password;
    text += access_digest_texts::kSuffix;
    // The wrappers take 26 characters, so a password beyond 229 pushes suffix characters out
    // first.
    if (text.size() > 255) text.resize(255);
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return md5_string(text);
}
