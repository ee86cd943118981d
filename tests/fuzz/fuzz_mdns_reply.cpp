// The mDNS reply reader on arbitrary bytes, and a reply folded into the device list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mdns/device.hpp"
#include "mdns/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto facts = tarvo::mdns::read_reply({data, size});
  if (facts) {
    if (facts->host_name && facts->host_name->size() > 63) __builtin_trap();
    std::vector<tarvo::mdns::MdnsDevice> devices;
    tarvo::mdns::add_reply(devices, boost::asio::ip::address_v4(0x0A000001), *facts);
    for (const auto& d : devices) (void)tarvo::mdns::mdns_device_type(d), (void)tarvo::mdns::mdns_vendor(d);
  }
  return 0;
}
