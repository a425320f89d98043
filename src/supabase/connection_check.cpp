/*
 * Tries out against the live bucket what a key may do there and judges each answer as allowed,
 * denied or untold. A first listing decides whether the bucket is reached at all; if so, a
 * randomly named object is created, listed, read, overwritten and deleted, in that order because
 * the later steps need it. The requests go out through Checker, and found turns an answer into a
 * right. What is still left in the bucket, and whether the key may read, is then noted on this PC
 * for later commands.
 */
#include "supabase/connection_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/secret.h"
#include "supabase/bucket_rights.h"
#include "supabase/http_exchange.h"
#include "supabase/session_object.h"
#include "supabase/storage_failures.h"

namespace quindle::supabase {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// Eight random bytes give sixteen hex digits, the high half of a byte first, so that 0x3F adds
// "3f". A failed draw is passed on, because a guessable name might meet an object that is not the
// check's own.
Result<std::string> scratch_name() {
  unsigned char bytes[8];
  if (auto drawn = platform::random_bytes(bytes, sizeof bytes); !drawn) return fail(drawn.error());
  static constexpr char hex[] = "0123456789abcdef";
  std::string name(scratch_prefix);
  for (auto byte : bytes) {
    name += hex[byte >> 4];
    name += hex[byte & 0xF];
  }
  return name;
}

// One exchange of the check; the answer, or why none came.
struct Answer {
  // send fills one of the two: a response whose status is not 0, or the failure that kept one from
  // coming.
  std::optional<http::Response> response;
  std::optional<Error> failure;

  bool succeeded() const { return response && is_success(response->status); }
};

class Checker {
 public:
  Checker(std::string_view base_url, std::string_view key, std::string_view bucket)
      : base_url_(base_url), key_(key), bucket_(bucket), base_(http::trimmed_base(base_url)) {}

  // The names at the bucket's root as the key sees them.
  Result<std::vector<std::string>> list() {
    http::Request request{"POST",
                          base_ + "/storage/v1/object/list/" + path_segment(bucket_),
                          {"Content-Type: application/json"},
                          {R"({"prefix":""})"}};
    // Left at 0, this would become the 64 KiB that send puts in for the other requests.
    request.body_limit = ClientLimits{}.listing_bytes;
    auto answer = send(std::move(request));
    if (answer.failure) return fail(*answer.failure);
    if (!answer.succeeded())
      return fail(status_failure("List failed: ", *answer.response, base_url_, bucket_));
    // Parsing without exceptions turns a body that is not JSON into a value that is no array, so
    // both kinds of bad answer end in the decoding error below.
    auto listing = nlohmann::json::parse(answer.response->body, nullptr, false);
    if (!listing.is_array())
      return fail(http::transport_text(http::decoding_error, request_address_, ""));
    std::vector<std::string> names;
    for (const auto& entry : listing)
      if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
          entry.contains("id") && !entry["id"].is_null())
        names.push_back(entry["name"].get<std::string>());
    // A folder is listed with a null id and has been left out, so a name given here can be read as
    // an object.
    return names;
  }

  // Without replace the service refuses a name that is already taken, so creating cannot
  // overwrite; with it the same request tests the right to overwrite.
  Answer put(const std::string& name, bool replace) {
    http::Request request{"POST", object_address(name), {"Content-Type: application/json"}};
    if (replace) request.headers.push_back("x-upsert: true");
    request.body.bytes = body_;
    return send(std::move(request));
  }

  // One byte of the object is enough to know the key may read it.
  Answer read(const std::string& name) {
    http::Request request{"GET", object_address(name), {"Range: bytes=0-0"}};
    // A server that ignores the range and sends the whole object is stopped by this limit, yet its
    // 2xx status stays, and succeeded looks at nothing else.
    request.body_limit = 1;
    return send(std::move(request));
  }

  Answer remove(const std::string& name) { return send({"DELETE", object_address(name)}); }

 private:
  std::string object_address(const std::string& name) const {
    return base_ + "/storage/v1/object/" + path_segment(bucket_) + "/" + path_segment(name);
  }

  // Makes one attempt without repeats. The address is remembered for list, which has given its
  // request away by the time it may have to quote it.
  Answer send(http::Request request) {
    request_address_ = request.address;
    // perform refuses a successful body longer than its limit, so a limit of 0 would refuse every
    // answer that has one.
    if (request.body_limit == 0) request.body_limit = 64 * 1024;
    auto response = http::perform(request, key_, lease_limits());
    if (!response) return {std::nullopt, response.error()};
    // Status 0 is how perform tells of a connection that went away before a head came; it counts
    // as no answer, not as a refusal.
    if (response->status == 0)
      return {std::nullopt, Error{ErrorKind::unreachable, response->error}};
    return {std::move(*response), std::nullopt};
  }

  std::string_view base_url_, key_, bucket_;
  std::string base_;
  std::string request_address_;
  std::string body_ = R"({"quindle":"checks what this key may do; removed at once"})";
};

// What an answer says of a right. A refusal of the service's policies denies it, and so, where
// `hidden_denies`, does any other refusal of the request itself: the service answers "not found"
// for an object the key may not see. A server's trouble or no answer leaves it untold.
RightFound found(Right right, const Answer& answer, std::string text, bool hidden_denies) {
  if (answer.succeeded()) return {right, true, {}};
  if (answer.failure) return {right, std::nullopt, answer.failure->text};
  const auto& response = *answer.response;
  bool denied =
      says_refused(response) || (hidden_denies && response.status < 500 && response.status != 429);
  // With hidden_denies a plain 404 gives false; without it the same 404 leaves the right untold
  // unless says_refused recognises it. A 429 is no denial by its status alone, since it speaks of
  // the rate and not of the key.
  return {right, denied ? std::optional<bool>(false) : std::nullopt, std::move(text)};
}

}  // namespace

Result<ConnectionCheck> check_connection(std::string_view base_url, std::string_view key,
                                         std::string_view bucket) {
  ConnectionCheck check;
  check.key = key_kind(key);
  auto name = scratch_name();
  if (!name) return fail(name.error());
  // An address without a scheme is told as a finding, not as a failed call, and before any request
  // goes out.
  if (auto schemeless = schemeless_address(base_url)) {
    check.failure = Error{ErrorKind::invalid, *schemeless};
    return check;
  }
  Checker checker(base_url, key, bucket);
  auto listed = checker.list();
  if (!listed) {
    check.failure = listed.error();
    return check;
  }

  // What earlier checks could not remove goes first, now that the key may.
  for (const auto& leftover : noted_leftovers(base_url, bucket)) {
    auto removed = checker.remove(leftover);
    // A leftover also counts as gone when the delete was turned down for another reason than a
    // policy, such as 404, and reading it fails too. With no answer or a 5xx it stays on the list
    // for the next check.
    bool gone = removed.succeeded() ||
                (removed.response && removed.response->status < 500 &&
                 !says_refused(*removed.response) && !checker.read(leftover).succeeded());
    if (!gone) check.left_behind.push_back(leftover);
  }

  // The check's own object, made only where none of that name is; never any other.
  auto created = checker.put(*name, false);
  if (created.response && !created.succeeded()) {
    // A failure found here concerns the settings and not a single right, so it ends the check with
    // no rights listed.
    if (auto failure = settings_failure(*created.response, bucket)) {
      check.failure = *failure;
      return check;
    }
  }
  bool made = created.succeeded();
  auto create =
      found(Right::create, created,
            created.response && !made
                ? upload_failure(*created.response, {base_url, key, bucket, *name, 0, false}).text
                : std::string(),
            false);
  auto read_right = [&](const std::string& object) {
    auto reading = checker.read(object);
    return found(Right::read, reading,
                 reading.response && !reading.succeeded()
                     ? status_failure("Download failed: ", *reading.response, base_url, bucket).text
                     : std::string(),
                 true);
  };

  RightFound list{Right::list, std::nullopt, {}};
  RightFound read{Right::read, std::nullopt, {}};
  RightFound overwrite{Right::overwrite, std::nullopt, {}};
  RightFound remove{Right::remove, std::nullopt, {}};
  if (made) {
    if (auto again = checker.list()) {
      // Row-level security filters rows silently: a key without the right gets a successful but
      // shorter listing. Missing the object just made is therefore what denies the right here.
      bool seen = std::find(again->begin(), again->end(), *name) != again->end();
      list = {Right::list, seen,
              seen ? std::string() : "The listing leaves out the object the check had just made"};
    } else {
      list.detail = again.error().text;
    }
    read = read_right(*name);
    auto overwritten = checker.put(*name, true);
    overwrite = found(Right::overwrite, overwritten,
                      overwritten.response && !overwritten.succeeded()
                          ? upload_failure_text(*overwritten.response)
                          : std::string(),
                      false);
    auto removed = checker.remove(*name);
    remove = found(Right::remove, removed,
                   removed.response && !removed.succeeded()
                       ? delete_failure(*removed.response, base_url, bucket, *name).text
                       : std::string(),
                   true);
    // A delete the service answered but did not carry out shows where the key may read.
    if (remove.allowed == true && read.allowed == true && checker.read(*name).succeeded())
      remove = {Right::remove, false, "The service answered the delete but kept the object"};
    // An untold delete counts like a denied one, so the name is kept and a later check tries
    // again.
    if (remove.allowed != true) check.left_behind.push_back(*name);
  } else {
    overwrite.detail = remove.detail =
        "Not tried: it needs an object of the check's own, which the key may not create";
    // With no object of its own, the check can still learn from the first listing: a name in it
    // proves the right to list, and one byte of that object tests reading without changing
    // anything.
    if (!listed->empty()) {
      list.allowed = true;
      read = read_right(listed->front());
    } else {
      list.detail = "The bucket looks empty to this key: it is empty, or the key may not list it";
      read.detail = "Not tried: there is nothing to read";
    }
  }
  // The order is that of the Right enum, which the header promises to callers.
  check.rights = {list, read, create, overwrite, remove};
  note_leftovers(base_url, bucket, check.left_behind);
  // One denial is enough to note that the key may not read, while the good note needs both rights.
  // The second test asks only whether both were told, as false is already ruled out; if either is
  // untold, the earlier note stands.
  if (list.allowed == false || read.allowed == false)
    note_read_right(base_url, bucket, false);
  else if (list.allowed && read.allowed)
    note_read_right(base_url, bucket, true);
  return check;
}

}  // namespace quindle::supabase
