/*
 * Turns numeric codes into display text through fixed tables. The two functions are independent
 * and keep no changing state, and neither fails on an unknown code: a device type falls back to
 * its bare number, a dialing phase to empty text.
 */
#include "common/devtexts.h"

#include <array>

std::string cnp_device_type_text(uint16_t type) {
    // Stays null for a type without a name, which is what selects the bare number at the end: 34
    // gives "34".
    const char* name = nullptr;
    switch (type) {
    case 13:
        name = "TR2640";
        break;
    case 15:
        name = "TR2840";
        break;
    case 20:
        name = "CAMBW";
        break;
    case 32:
        name = "AUXAD";
        break;
    case 33:
        name = "VCAL610";
        break;
    case 99:
        name = "WHOI-AC";
        break;
    default:
        if (type >= 100 && type <= 139) name = "AUTOPOLL";
    }
    const std::string n = std::to_string(type);
    return name ? n + " (" + name + ")" : n;
}

std::string dialing_phase_text(int phase) {
    // The phase is the index, so the order is fixed: entry 0 is "Not Dial In-Out", entry 22
    // "Discovery Error". The declared size must match the number of texts, since a spare element
    // would be a null pointer and could not become a std::string.
    static const std::array<const char*, 23> kPhases = {"Not Dial In-Out",
                                                        "Hanging Up",
                                                        "Waiting for Hang Up",
                                                        "On Hook",
                                                        "Off Hook",
                                                        "Waiting for Attention",
                                                        "Initializing Modem",
                                                        "Dialing Number",
                                                        "Hangup Requested",
                                                        "Carrier Wait",
                                                        "LCP Negotiation",
                                                        "Logging In",
                                                        "NCP Negotiation",
                                                        "Link Open",
                                                        "Modem Error",
                                                        "LCP Error",
                                                        "Authentication Error",
                                                        "NCP Error",
                                                        "Disconnecting",
                                                        "PPPoE Terminated",
                                                        "Discovery Init",
                                                        "Discovery Request",
                                                        "Discovery Error"};
    // The sign is tested before the cast, as a negative phase would turn into a huge index.
    return phase >= 0 && phase < int(kPhases.size()) ? kPhases[size_t(phase)] : "";
}
