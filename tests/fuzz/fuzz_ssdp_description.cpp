// The UPnP description reader and the LOCATION rule on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssdp/description.hpp"
#include "ssdp/fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarvo::ssdp::read_description(text);
  (void)tarvo::ssdp::description_target(text, boost::asio::ip::address_v4(0x0A000001));
  return 0;
}
