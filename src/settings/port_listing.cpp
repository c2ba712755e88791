#include "settings/port_listing.h"

#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "settings/port_dialog.h"

namespace tamblor {

namespace {

// The pointer leads into the given string, so that string must outlive its use; here it belongs to
// the entry being printed.
const char* orUnknown(const std::string& fact) { return fact.empty() ? "-" : fact.c_str(); }

}  // namespace

void printPortListing() {
    std::string freeText = loadMsg(msg::Free.id), busyText = loadMsg(msg::Busy.id);
    for (const PortEntry& entry : presentPorts()) {
        const platform::SerialPortInfo& info = entry.info;
        // What the chip's own port reports as its product says little; what it is says more.
        const std::string product = platform::isUsbSerialJtag(info) ? loadMsg(msg::UsbSerialJtagPort.id) : info.product;
        printLine("%s  %s  %s  %s  %s  %s", info.path.c_str(), orUnknown(info.stableName), orUnknown(info.usbId),
                  orUnknown(info.serialNumber), orUnknown(product), entry.busy ? busyText.c_str() : freeText.c_str());
    }
}

}  // namespace tamblor
