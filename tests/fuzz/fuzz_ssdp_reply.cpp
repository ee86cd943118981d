// The SSDP answer reader and the typing rules on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssdp/answer.hpp"
#include "ssdp/device.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto h = tarvo::ssdp::read_answer(text)) {
    auto d = tarvo::ssdp::make_device(boost::asio::ip::address_v4(0x0A000001), *h);
    (void)tarvo::ssdp::ssdp_device_type(d.st, d.server);
  }
  return 0;
}
