// One device record for the tests: what identifies it and when it was seen; a test
// sets the members it examines on top.
#pragma once
#include <string>

#include "model/device.hpp"

namespace tarvo::test {

inline model::Device make_device(std::string id, std::string ip, std::string mac = "", std::string seen = "") {
  model::Device d;
  d.id = std::move(id);
  d.ip = std::move(ip);
  d.mac = std::move(mac);
  d.first_seen = seen;
  d.last_seen = std::move(seen);
  return d;
}

}  // namespace tarvo::test
