// The COM ports the system knows, from its DOS device names.
#include <cwchar>
#include <vector>

#include "platform/port_list.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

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
        std::string text = toUtf8(name);
        ports.push_back({"\\\\.\\" + text, {}, {}, static_cast<int>(number - 1)});
    }
    return ports;
}

}  // namespace tamblor::platform
