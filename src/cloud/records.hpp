// The cloud failure kinds and the reading of a cloud reply (the bodies are in
// model/cloud.hpp). No Asio here: these are pure functions of bytes and records.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "model/cloud.hpp"

namespace tarvo::cloud {

using core::Json;

// ---- failures ---------------------------------------------------------------

struct CloudError {
  enum class Kind { NetworkError, ApiError, NotAuthenticated };
  Kind kind = Kind::NetworkError;
  std::string detail;  // transport/decoding error or the cloud's `error` text
  int status = 0;      // NotAuthenticated: the HTTP status of the refusal, when one came

  static CloudError network(std::string d) { return {Kind::NetworkError, std::move(d)}; }
  static CloudError api(std::string d) { return {Kind::ApiError, std::move(d)}; }
  static CloudError not_authenticated(int status = 0) { return {Kind::NotAuthenticated, {}, status}; }
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// "NetworkError(detail)", "ApiError(detail)" or "NotAuthenticated", for log lines.
std::string debug_text(const CloudError& e);

// ---- replies ----------------------------------------------------------------

// What came back from one request: the status and the whole body.
struct HttpReply {
  long status = 0;
  std::string body;
};
// A transfer either produced a reply or failed to go out / timed out (the text says why).
using TransferResult = std::expected<HttpReply, std::string>;

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// Reads a body as T; any failure becomes a NetworkError whose text carries no
// fragment of the body (a body may hold tokens).
template <class T>
CloudResult<T> decode_body(std::string_view body);

// The common handling of a reply: a failed transfer is NetworkError; 2xx reads the
// record (unreadable: NetworkError); any other status reads an ErrorResponse
// (ApiError with its text) or, failing that, is a NetworkError.
template <class T>
CloudResult<T> read_cloud_reply(const TransferResult& t) {
  if (!t) return std::unexpected(CloudError::network(t.error()));
  if (is_success(t->status)) return decode_body<T>(t->body);
  auto err = decode_body<model::ErrorResponse>(t->body);
  if (!err) return std::unexpected(err.error());
  return std::unexpected(CloudError::api(err->error));
}

// A reply to a session call (refresh, who am I): any status but 2xx means the
// session is not good, whatever the body says.
template <class T>
CloudResult<T> read_session_reply(const TransferResult& t) {
  if (!t) return std::unexpected(CloudError::network(t.error()));
  if (!is_success(t->status)) return std::unexpected(CloudError::not_authenticated(static_cast<int>(t->status)));
  return decode_body<T>(t->body);
}

// Message of a decoding failure without quoted values from the input.
std::string redact_decode_message(std::string_view message);

template <class T>
CloudResult<T> decode_body(std::string_view body) {
  auto j = core::parse_json(body);
  if (!j) return std::unexpected(CloudError::network("error decoding response body: " + redact_decode_message(j.error().message)));
  auto v = core::read_record<T>(*j);
  if (!v) return std::unexpected(CloudError::network("error decoding response body: " + redact_decode_message(v.error())));
  return std::move(*v);
}

}  // namespace tarvo::cloud
