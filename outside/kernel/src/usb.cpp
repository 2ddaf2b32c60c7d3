/*
 * USB helpers for drivers: map a URB status to an NTSTATUS, give a default system-to-device power
 * map, find an interface descriptor inside a configuration descriptor, and build a
 * select-configuration URB from an interface list. The descriptor walk steps by each descriptor's
 * bLength up to wTotalLength. It gives up on a length under 2 or on a descriptor that runs past
 * the end.
 */
#include "kernel/usbdevice.h"

#include <cstring>

namespace kernel {

// Any status that passes USBD_SUCCESS becomes STATUS_SUCCESS before the switch; error statuses not
// listed become STATUS_UNSUCCESSFUL.
NTSTATUS statusOfUrb(USBD_STATUS status) {
    if (USBD_SUCCESS(status))
        return STATUS_SUCCESS;
    switch (status) {
    case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_CRC:
    case USBD_STATUS_DEV_NOT_RESPONDING: return STATUS_DEVICE_DATA_ERROR;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PARAMETER: return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES: return STATUS_INSUFFICIENT_RESOURCES;
    default: return STATUS_UNSUCCESSFUL;
    }
}

// Indexed by system power state: unspecified stays unspecified, working maps to D0, the first two
// sleeping states to D2, and the deeper states to D3.
std::array<DEVICE_POWER_STATE, PowerSystemMaximum> UsbDevice::powerMap() const {
    return {PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD2, PowerDeviceD2,
            PowerDeviceD3,          PowerDeviceD3, PowerDeviceD3};
}

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configuration, PVOID start,
                                                              LONG interfaceNumber, LONG alternateSetting,
                                                              LONG interfaceClass, LONG interfaceSubClass,
                                                              LONG interfaceProtocol) {
    auto* base = reinterpret_cast<UCHAR*>(configuration);
    const ULONG total = configuration->wTotalLength;
    // start must point inside the configuration. The search begins there, so passing the
    // configuration itself searches from its first byte.
    ULONG offset = static_cast<ULONG>(static_cast<UCHAR*>(start) - base);
    while (offset + 2 <= total) {
        auto* common = reinterpret_cast<USB_COMMON_DESCRIPTOR*>(base + offset);
        // A malformed descriptor ends the search with nothing found, even if a match lies later.
        if (common->bLength < 2 || offset + common->bLength > total)
            return nullptr;
        if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
            common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* found = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(common);
            // A negative criterion matches anything. With interfaceNumber 1 and every other
            // argument -1, this returns the first descriptor of interface 1, whatever its
            // alternate setting.
            if ((interfaceNumber < 0 || found->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting < 0 || found->bAlternateSetting == alternateSetting) &&
                (interfaceClass < 0 || found->bInterfaceClass == interfaceClass) &&
                (interfaceSubClass < 0 || found->bInterfaceSubClass == interfaceSubClass) &&
                (interfaceProtocol < 0 || found->bInterfaceProtocol == interfaceProtocol))
                return found;
        }
        offset += common->bLength;
    }
    return nullptr;
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interfaces) {
    ULONG count = 0;
    // The list ends at the first entry whose InterfaceDescriptor is null.
    while (interfaces[count].InterfaceDescriptor)
        ++count;
    // More interfaces than the URB can hold yields null, the same result as a failed allocation.
    if (count > std::size(URB{}.UrbSelectConfiguration.Interface))
        return nullptr;
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), USBD_POOL_TAG));
    if (!urb)
        return nullptr;
    std::memset(urb, 0, sizeof(URB));
    auto& select = urb->UrbSelectConfiguration;
    select.Hdr.Length = sizeof(_URB_SELECT_CONFIGURATION);
    select.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    select.ConfigurationDescriptor = configuration;
    select.NumberOfInterfaces = count;
    for (ULONG i = 0; i < count; ++i) {
        USBD_INTERFACE_INFORMATION& info = select.Interface[i];
        const USB_INTERFACE_DESCRIPTOR* descriptor = interfaces[i].InterfaceDescriptor;
        info.Length = sizeof(USBD_INTERFACE_INFORMATION);
        info.InterfaceNumber = descriptor->bInterfaceNumber;
        info.AlternateSetting = descriptor->bAlternateSetting;
        // Endpoints beyond USBD_MAX_PIPES get no pipe entry.
        info.NumberOfPipes = std::min<ULONG>(descriptor->bNumEndpoints, USBD_MAX_PIPES);
        for (ULONG p = 0; p < info.NumberOfPipes; ++p)
            info.Pipes[p].MaximumTransferSize = 4096;
        // The entry now points into the returned URB, so it is valid only as long as that URB is.
        interfaces[i].Interface = &info;
    }
    return urb;
}

}  // namespace kernel
