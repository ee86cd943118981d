#include "fingerprint/maker_type.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tarvo::fingerprint {
namespace {

using T = model::DeviceType;

// Makers of many kinds (Apple, Samsung, Amazon, Google, Sony, Xiaomi, Lenovo,
// LG, Huawei, TP-Link, ASUS, HP, Cisco, ...) are left out on purpose.
constexpr MakerType table[] = {
    // printers
    {"Brother", T::printer}, {"Canon", T::printer}, {"Epson", T::printer}, {"Kyocera", T::printer},
    {"Lexmark", T::printer}, {"Xerox", T::printer}, {"Ricoh", T::printer}, {"Konica Minolta", T::printer},
    // cameras
    {"Hikvision", T::camera}, {"Dahua", T::camera}, {"Reolink", T::camera}, {"Ring", T::camera},
    {"Wyze", T::camera}, {"Arlo", T::camera}, {"Axis", T::camera}, {"Amcrest", T::camera},
    {"Vivotek", T::camera}, {"Mobotix", T::camera}, {"Foscam", T::camera}, {"Uniview", T::camera},
    // smart-home devices
    {"Espressif", T::iot}, {"Tuya", T::iot}, {"Shelly", T::iot}, {"Signify", T::iot}, {"ecobee", T::iot},
    {"iRobot", T::iot}, {"Nest", T::iot}, {"Belkin", T::iot}, {"Sonos", T::iot}, {"LIFX", T::iot},
    {"Lutron", T::iot}, {"Netatmo", T::iot}, {"tado", T::iot}, {"Nanoleaf", T::iot}, {"Ecovacs", T::iot},
    // TVs and players
    {"Roku", T::tv}, {"Vizio", T::tv}, {"TCL", T::tv}, {"Hisense", T::tv},
    // routers and access points
    {"Ubiquiti", T::router}, {"Netgear", T::router}, {"AVM", T::router}, {"Sagemcom", T::router},
    {"Zyxel", T::router}, {"Arris", T::router}, {"MikroTik", T::router}, {"Linksys", T::router},
    {"eero", T::router}, {"D-Link", T::router}, {"DrayTek", T::router}, {"Technicolor", T::router},
    {"Juniper", T::router}, {"Aruba", T::router}, {"Ruckus", T::router}, {"Cambium", T::router},
    {"Actiontec", T::router}, {"Tenda", T::router},
    // computers
    {"Raspberry Pi", T::computer}, {"Dell", T::computer}, {"Synology", T::computer}, {"QNAP", T::computer},
    {"Intel", T::computer}, {"Acer", T::computer}, {"MSI", T::computer}, {"Supermicro", T::computer},
    {"ASRock", T::computer},
    // phones
    {"OnePlus", T::phone}, {"Motorola", T::phone}, {"OPPO", T::phone}, {"vivo", T::phone},
    {"Honor", T::phone}, {"Realme", T::phone}, {"HMD Global", T::phone}, {"Fairphone", T::phone},
};

}  // namespace

std::span<const MakerType> maker_types() { return table; }

model::DeviceType maker_type(std::string_view maker) {
  auto lower = core::to_lower_ascii(maker);
  for (const auto& m : table)
    if (core::to_lower_ascii(m.maker) == lower) return m.type;
  return T::unknown;
}

}  // namespace tarvo::fingerprint
