// The COM ports the system knows, from its DOS device names, with what the
// ports setup class tells about each (name, USB ids, serial number).
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/port_list.h"
#include "platform/win32/present_ports.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

constexpr std::size_t kUsbIdDigits = 4;

// The four hex digits behind `key` ("VID_") in a device instance id, in lower case.
std::string hexAfter(const std::wstring& id, const wchar_t* key) {
    std::size_t at = id.find(key);
    if (at == std::wstring::npos || at + std::wcslen(key) + kUsbIdDigits > id.size()) return {};
    std::string digits;
    for (std::size_t i = 0; i < kUsbIdDigits; ++i)
        digits.push_back(static_cast<char>(std::towlower(id[at + std::wcslen(key) + i])));
    return digits;
}

// A USB device's instance id ends in its serial number, unless the system
// had to make one up (those carry an '&').
void describeUsb(const std::wstring& id, SerialPortInfo& port) {
    std::string vendor = hexAfter(id, L"VID_"), product = hexAfter(id, L"PID_");
    if (vendor.empty() || product.empty()) return;
    port.usbId = vendor + ":" + product;
    std::size_t last = id.find_last_of(L'\\');
    if (id.compare(0, 4, L"USB\\") == 0 && last != std::wstring::npos && id.find(L'&', last) == std::wstring::npos)
        port.serialNumber = toUtf8(id.substr(last + 1));
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    std::vector<wchar_t> names(1 << 16);
    DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    for (DWORD at = 0; at < length && names[at] != L'\0'; at += static_cast<DWORD>(std::wcslen(&names[at])) + 1) {
        const wchar_t* name = &names[at];
        if (std::wcsncmp(name, L"COM", 3) != 0) continue;
        wchar_t* end = nullptr;
        unsigned long number = std::wcstoul(name + 3, &end, 10);
        if (*end != L'\0' || number == 0 || number > 256) continue;
        SerialPortInfo port;
        port.path = "\\\\.\\" + toUtf8(name);
        port.comIndex = static_cast<int>(number - 1);
        ports.push_back(std::move(port));
    }
    (void)win32::forEachPresentPort([&ports](const win32::PresentPort& present) {
        for (SerialPortInfo& port : ports) {
            if (port.path.compare(4, std::string::npos, toUtf8(present.portName)) != 0) continue;
            port.product = port.friendlyName = toUtf8(present.friendlyName);
            describeUsb(present.instanceId, port);
        }
    });
    return ports;
}

}  // namespace tamblor::platform
