// What SSDP discovery found per USN, its typing rules and its Device form.
#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/device.hpp"
#include "ssdp/answer.hpp"
#include "ssdp/description.hpp"

namespace tarvo::ssdp {

struct SsdpDevice {
  boost::asio::ip::address_v4 ip;
  std::string server;
  std::string usn;
  std::string st;
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  std::string location = {};
  // The description at `location`, when it was fetched and read.
  std::optional<DeviceDescription> description = std::nullopt;
};

SsdpDevice make_device(const boost::asio::ip::address_v4& source, AnswerHeaders headers);

// Records the answer unless one with the same USN text was recorded already
// (answers without a USN share the empty key). True when recorded.
bool add_answer(std::vector<SsdpDevice>& devices, SsdpDevice answer);

// The URN table by the ST first (its first hit ends the typing, even when it
// says "unknown"), then keywords of the ST and server texts.
model::DeviceType ssdp_device_type(std::string_view st, std::string_view server);

// The Device for the merge, its id and times as model::heard_device gives them.
// With `friendly` a fetched description names the device, gives the vendor
// where the answer gave none, and the model.
model::Device to_device(const SsdpDevice& d, const std::optional<std::string>& mac, bool friendly = false);

}  // namespace tarvo::ssdp
