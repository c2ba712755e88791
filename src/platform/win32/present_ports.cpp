/*
 * Walks the present devices of the ports setup class and hands those whose registry port name
 * begins with "C" to a callback. The port name is read first, because it decides whether the
 * parent's class, the friendly name and the instance id are looked up. All lookups work on the
 * device set and element that forEachPresentPort opens and advances. A failed lookup falls back to
 * an empty string or the ports class, so one missing property does not end the walk.
 */
#include "platform/win32/present_ports.h"

// clang-format off
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <objbase.h>
// clang-format on

namespace tamblor::platform::win32 {

namespace {

constexpr DWORD kPortNameChars = 16;
constexpr DWORD kFriendlyNameChars = 80;
constexpr ULONG kClassGuidBytes = 160;

std::wstring portName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t name[kPortNameChars] = {};
    // The size is in bytes: 32 - 2 = 30. A longer value fails the query, and the empty name then
    // makes the caller skip the device.
    DWORD size = sizeof name - sizeof name[0];  // room for a terminator the value may lack
    DWORD type = 0;
    LONG status = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return name;
}

// The class of the device's parent (a USB bridge, a PCI card), whose icon
// says more than the ports class's.
GUID iconClass(const SP_DEVINFO_DATA& device) {
    DEVINST parent = 0;
    wchar_t text[kClassGuidBytes / sizeof(wchar_t)] = {};
    ULONG size = sizeof text - sizeof text[0];
    GUID guid = GUID_DEVCLASS_PORTS;
    if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS ||
        CM_Get_DevNode_Registry_PropertyW(parent, CM_DRP_CLASSGUID, nullptr, text, &size, 0) != CR_SUCCESS ||
        CLSIDFromString(text, &guid) != NOERROR)
        return GUID_DEVCLASS_PORTS;
    // Reached only when all three calls succeeded; a failed parse may already have overwritten
    // guid, hence the constant above.
    return guid;
}

std::wstring friendlyName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    // A name that does not fit makes the call fail, so it comes back empty rather than cut short.
    wchar_t name[kFriendlyNameChars] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name),
                                           sizeof name - sizeof name[0], nullptr))
        return {};
    return name;
}

std::wstring instanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t id[MAX_DEVICE_ID_LEN] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id, MAX_DEVICE_ID_LEN, nullptr)) return {};
    return id;
}

}  // namespace

const GUID& portsClass() { return GUID_DEVCLASS_PORTS; }

bool forEachPresentPort(const std::function<void(const PresentPort&)>& each) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size and refuses the structure without it.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        PresentPort port{portName(set, device), {}, GUID_DEVCLASS_PORTS};
        // The class also covers printer ports such as LPT1, which the first letter drops.
        if (port.portName.empty() || port.portName[0] != L'C') continue;
        port.iconClass = iconClass(device);
        port.friendlyName = friendlyName(set, device);
        port.instanceId = instanceId(set, device);
        each(port);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

}  // namespace tamblor::platform::win32
