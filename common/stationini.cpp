#include "common/stationini.h"

#include <array>
#include <cstdlib>

namespace stationini {

long TKey::default_integer() const {
    return std::strtol(def, nullptr, 10);
}

std::string TKey::name_at(int n) const {
    return numbered ? name + std::to_string(n) : std::string(name);
}

namespace {

constexpr std::array kAll = {&kCmdTimeout,
                             &kCmdMaxTimeout,
                             &kBasePort,
                             &kInfrared,
                             &kHighConsole,
                             &kBaud,
                             &kInFlow,
                             &kOutFlow,
                             &kLookup,
                             &kTcpTunnel,
                             &kUseCustom,
                             &kSpecial,
                             &kBroadcast,
                             &kComPort,
                             &kSerialMode,
                             &kSerialNumber,
                             &kSlipAddress,
                             &kEthernetAddress,
                             &kSerial1Address,
                             &kSerial2Address,
                             &kSerial3Address,
                             &kDataloggerInterface,
                             &kDataPortNumber,
                             &kLocalControlPort,
                             &kZeroHzThreshold,
                             &kWebOnly,
                             &kWebPort,
                             &kWebPortForAll,
                             &kWebServerAddress,
                             &kWebServerPort,
                             &kNetServPortOverride,
                             &kFileMax,
                             &kFlush,
                             &kTotalDisk,
                             &kBufferMax,
                             &kRetrieveMax,
                             &kNonCircular,
                             &kStatusInterval,
                             &kTimeFormat,
                             &kDateFormat,
                             &kFileFormat,
                             &kDefaultNetwork,
                             &kNetwork,
                             &kContinuity,
                             &kLogExtra,
                             &kRegistrationMessages,
                             &kCommandRetries,
                             &kStatusDump,
                             &kServerMessages,
                             &kCommunicationMessages,
                             &kCustomAddress,
                             &kNetServBasePort,
                             &kWebServerBasePort,
                             &kNetServCount,
                             &kNetServBuffer,
                             &kNetServSync,
                             &kClientRange,
                             &kDynamicIp,
                             &kHibernateTime,
                             &kMaxConnectTime,
                             &kConnectWait,
                             &kRegisterAttempts,
                             &kDynamicIpExpire,
                             &kBufferLevel,
                             &kDataDirectory,
                             &kIndexDirectory,
                             &kInitialXml,
                             &kInitialWeb,
                             &kInitialXmlWeb,
                             &kWindowTop,
                             &kWindowLeft,
                             &kWindowShowing,
                             &kHints,
                             &kGpsFormat,
                             &kWindowWidth,
                             &kWindowHeight,
                             &kQuickMap,
                             &kQuickLock};

} // namespace

std::span<const TKey* const> all_keys() {
    return kAll;
}

} // namespace stationini
