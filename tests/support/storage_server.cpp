/*
 * Plays an object storage service over plain HTTP on the loopback address, keeping objects and
 * unfinished uploads in memory. One thread accepts connections and gives each a thread of its own,
 * where serve() reads a single request, takes the fault a test set for its route, has answer()
 * work out the reply and sends it. Uploads in pieces, by the TUS protocol, go through resumable(),
 * which stores the object when its last byte has come. mutex_ guards the shared state: answer()
 * and the helpers it calls expect it to be held, while the functions that wait or move bodies take
 * it themselves and must be called without it. The destructor raises stopping_, which ends the
 * waits, and then joins the threads.
 */
#include "support/storage_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "support/os.h"

namespace quindle::test {

namespace {

// Touches ASCII letters alone, whatever the locale, so the bytes of UTF-8 names pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Turns "a%20b" into "a b". A '%' without two hex digits behind it is copied as it stands, and so
// is '+', which means a space in forms but not in paths.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
        std::isxdigit(text[i + 2])) {
      // Both digits were checked above, so stoi has a number to read.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The status in the body is text of its own and may differ from the HTTP status: a missing object
// is sent as HTTP 400 with "404" in here.
std::string error_body(std::string_view status, std::string_view error, std::string_view message,
                       std::string_view code) {
  return nlohmann::json{
      {"statusCode", status}, {"error", error}, {"message", message}, {"code", code}}
      .dump();
}

// The service's answers to what a key's policies do not allow.
std::string policy_refusal_body() {
  // ordered_json keeps the members in the order written, where json would sort them by name.
  return nlohmann::ordered_json{{"statusCode", "403"},
                                {"error", "Unauthorized"},
                                {"message", "new row violates row-level security policy"}}
      .dump();
}
std::string access_denied_body() {
  return nlohmann::ordered_json{
      {"statusCode", "403"}, {"error", "Unauthorized"}, {"message", "Access denied"}}
      .dump();
}

// One send may take only a part, so the loop drops what went and offers the rest. On false, some
// of the bytes may already have been sent.
bool send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = send_some(connection, bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads one request's head and whatever of its body came with it; nothing when the peer went
// away. The body's declared length goes into content_length.
std::optional<RecordedRequest> read_head(int connection, std::size_t& content_length) {
  // Holds whatever was received, which may run past the head; the surplus becomes the start of the
  // body.
  std::string data;
  char chunk[65536];
  size_t head_end = std::string::npos;
  // The whole text is searched again after each receive, since the blank line may arrive split
  // over two of them.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    auto got = receive_some(connection, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    data.append(chunk, static_cast<size_t>(got));
    // A TLS handshake where plain HTTP is spoken gets what any HTTP server answers it.
    if (data.front() == '\x16') {
      send_all(connection,
               "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return std::nullopt;
    }
  }
  RecordedRequest request;
  // A view into data, which must therefore stay unchanged until the headers are copied out. The
  // blank line is left out, so the last header has no line end after it.
  std::string_view head(data.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  auto second_space = first.find(' ', space + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4 on:
  // "/a".
  request.target = std::string(first.substr(space + 1, second_space - space - 1));
  content_length = 0;
  bool expects_continue = false;
  // line_end is the line break before the next header. It becomes npos once the last line is read,
  // and is npos from the start when the request has no headers.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    auto line =
        head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Header names are compared in lower case because HTTP ignores their case; they are recorded
    // as the client wrote them.
    if (lowered(name) == "content-length") content_length = std::stoul(std::string(value));
    if (lowered(name) == "expect") expects_continue = true;
    request.headers.emplace_back(name, std::string(value));
  }
  // A client that sent Expect may hold its body back until this interim answer comes, so it has to
  // go out before read_body() waits for the body.
  if (expects_continue && !send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
    return std::nullopt;
  // The 4 skips the blank line's "\r\n\r\n". This may be less than the declared length, or more;
  // read_body() settles both.
  request.body = data.substr(head_end + 4);
  return request;
}

// The ETag of an object's content: it changes whenever the content does.
std::string etag_of(std::string_view bytes) {
  // std::hash promises equal results only within one run of the program, which is enough because
  // the objects live no longer. The quotes are part of the tag, so an If-Range header must carry
  // them too.
  std::ostringstream text;
  // Without std::dec the size would follow in hex as well, as the stream keeps its base.
  text << '"' << std::hex << std::hash<std::string_view>{}(bytes) << '-' << std::dec << bytes.size()
       << '"';
  return text.str();
}

// The upload's id in its address, as the service makes it: URL-safe Base64 without padding.
std::string url_safe_base64(std::string_view bytes) {
  auto text = base64(bytes);
  while (text.ends_with("=")) text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  // resumable() takes the id from behind the last slash of the target, so the id must not hold
  // one.
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The pairs of a TUS Upload-Metadata header: "key base64,key base64".
std::map<std::string, std::string> metadata_of(std::string_view header) {
  std::map<std::string, std::string> pairs;
  while (!header.empty()) {
    auto comma = header.find(',');
    auto pair = header.substr(0, comma);
    // Without a further comma the rest of the header is the last pair, and emptying it ends the
    // loop.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (pair.starts_with(" ")) pair.remove_prefix(1);
    auto space = pair.find(' ');
    auto value =
        quindle::from_base64(space == std::string_view::npos ? "" : pair.substr(space + 1));
    // A value that does not decode leaves its key out, and a required key left out makes the
    // creation fail with "Metadata required". Of two pairs with the same key the later one stays.
    if (value) pairs[std::string(pair.substr(0, space))] = *value;
  }
  return pairs;
}

// Clients go by the number, so statuses without a case here, such as 403, 412 and 415, can share
// the default text.
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 416:
      return "Range Not Satisfiable";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Whatever";
  }
}

}  // namespace

namespace {

std::chrono::sys_time<std::chrono::milliseconds> now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// "Fri, 18 Dec 2026 10:28:41 GMT", as HTTP dates its headers.
std::string http_date(std::chrono::sys_time<std::chrono::milliseconds> at) {
  using namespace std::chrono;
  // c_encoding() counts the days from Sunday as 0, so the list must begin there. The names are
  // spelled out because strftime would follow the locale, and HTTP wants English.
  static constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Months count from 1, hence the 1 taken off at the lookup.
  static constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounding down to the day gives midnight UTC, and what is left over is the time of day.
  auto day = floor<days>(at);
  year_month_day date(day);
  hh_mm_ss time(floor<seconds>(at - day));
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                day_names[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                month_names[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The server's own form of a time back into one; nothing for any other text.
std::optional<std::chrono::sys_time<std::chrono::milliseconds>> parsed_rfc3339(
    const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Reading stops after the seconds: "2026-12-18T10:28:41.250Z" gives 10:28:41 and the rest is not
  // looked at. HTTP dates carry whole seconds, so the fraction is not missed.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  using namespace std::chrono;
  auto date = sys_days(year_month_day(std::chrono::year(year),
                                      std::chrono::month(static_cast<unsigned>(month)),
                                      std::chrono::day(static_cast<unsigned>(day))));
  return time_point_cast<milliseconds>(date + hours(hour) + minutes(minute) + seconds(second));
}

}  // namespace

// When a header was sent more than once, the first one answers.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (lowered(key) == lowered(name)) return value;
  return std::nullopt;
}

// The socket listens before the thread starts, so url() can be used as soon as the constructor
// returns; an early client waits in the queue. If listening throws, there is no thread yet that
// would need joining.
StorageServer::StorageServer(std::string key, std::string bucket)
    : key_(std::move(key)), bucket_(std::move(bucket)) {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

StorageServer::~StorageServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so that a thread which has just found it false is already waiting when
    // the notification comes.
    stopping_ = true;
  }
  stopped_.notify_all();
  // The acceptor goes first: it alone adds to connections_, so afterwards the list can be walked
  // without the lock. It also uses the listener until it ends, which is why that socket is closed
  // last.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  close_socket(listener_);
}

std::string StorageServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Places an object directly, past keys, policies, faults and the size limit, and with the date the
// test gives, where store() uses the server's clock.
void StorageServer::put(const std::string& name, std::string bytes, std::string updated_at) {
  std::lock_guard lock(mutex_);
  auto& object = objects_[name];
  object.bytes = std::move(bytes);
  object.updated_at = std::move(updated_at);
  // An object keeps its id when its content is replaced; only a new one, whose id is still empty,
  // draws a number. Uploads draw theirs from the same counter.
  if (object.id.empty()) object.id = "00000000-0000-4000-8000-" + std::to_string(next_id_++);
}

// Answers a copy, so the caller can go on using it while uploads or deletions change the store.
std::optional<std::string> StorageServer::object(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(name);
  if (found == objects_.end()) return std::nullopt;
  return found->second.bytes;
}

std::optional<std::string> StorageServer::updated_at(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(name);
  if (found == objects_.end()) return std::nullopt;
  return found->second.updated_at;
}

std::vector<std::string> StorageServer::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, object] : objects_) names.push_back(name);
  return names;
}

// A route has one fault at a time, and a new one replaces it. A request that has already taken its
// fault keeps its own copy.
void StorageServer::set_fault(Route route, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[route] = std::move(fault);
}

// The server's own key is looked at first in rights_of(), so policies given for that same key have
// no effect.
void StorageServer::add_policy_key(std::string key, Policies policies) {
  std::lock_guard lock(mutex_);
  policy_keys_[std::move(key)] = policies;
}

// 0 means no limit. It binds uploads that clients send, not put().
void StorageServer::set_size_limit(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  size_limit_ = bytes;
}

// The key must come twice, as apikey and as the bearer token, and both must agree. No answer means
// an unknown key; a known key without rights gets Policies that are all false, and the two lead to
// different replies. The caller holds mutex_.
std::optional<Policies> StorageServer::rights_of(const RecordedRequest& request) const {
  auto key = request.header("apikey");
  if (!key || request.header("authorization") != "Bearer " + *key) return std::nullopt;
  if (*key == key_) return Policies{true, true, true, true};
  auto found = policy_keys_.find(*key);
  if (found == policy_keys_.end()) return std::nullopt;
  return found->second;
}

// Each piece of a GET reply follows a rest of 20 ms; 0 sends without rests. serve() reads the
// value once per request, so a change reaches later requests only.
void StorageServer::set_download_pace(std::size_t bytes_per_piece) {
  std::lock_guard lock(mutex_);
  download_pace_ = bytes_per_piece;
}

// Shifts the dates that store() gives and the Date header of downloads. Dates handed to put() stay
// as they are.
void StorageServer::set_clock_offset(std::chrono::milliseconds offset) {
  std::lock_guard lock(mutex_);
  clock_offset_ = offset;
}

// The rate holds for each body by itself, received or sent, and is not shared between connections;
// 0 means as fast as possible.
void StorageServer::set_rate(std::uint64_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  rate_ = bytes_per_second;
}

// Requests are recorded before their reply is sent, so a client that has its answer finds its
// request here. Those whose body broke off are included, with the part that arrived.
std::vector<RecordedRequest> StorageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void StorageServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // The short wait lets the loop look at stopping_ about every 50 ms, so the destructor need not
    // close the socket under it.
    int connection = accept_within(listener_, 50);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    // The thread owns its connection and closes it whichever way serve() returns. Finished threads
    // stay in the list until the destructor joins them.
    connections_.emplace_back([this, connection] {
      serve(connection);
      close_socket(connection);
    });
  }
}

bool StorageServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void StorageServer::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_; });
}

// True when the period passed in full, false when the server is stopping; callers give up their
// transfer on false. The condition covers a stop that came before the wait as well as chance
// wake-ups.
bool StorageServer::wait_for(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, period, [this] { return stopping_; });
}

namespace {

// Which route a request takes, judged by its method and target alone.
std::optional<Route> route_of(const RecordedRequest& request) {
  // Listing has to be tested first: "/storage/v1/object/list/games" by POST also fits the last
  // test, and would pass for an upload into a bucket named "list".
  std::string_view target = request.target;
  if (request.method == "POST" && target.starts_with("/storage/v1/object/list/"))
    return Route::list;
  if (target == "/storage/v1/upload/resumable" && request.method == "POST")
    return Route::resumable_create;
  if (target.starts_with("/storage/v1/upload/resumable/") && request.method == "PATCH")
    return Route::resumable_patch;
  if (request.method == "GET" && target.starts_with("/storage/v1/bucket/")) return Route::bucket;
  // An object's address needs a slash behind the bucket: "/storage/v1/object/games" names no
  // object and so takes no route.
  if (target.starts_with("/storage/v1/object/") &&
      target.find('/', std::string_view("/storage/v1/object/").size()) != std::string_view::npos) {
    if (request.method == "GET") return Route::download;
    if (request.method == "POST") return Route::upload;
    if (request.method == "DELETE") return Route::remove;
  }
  return std::nullopt;
}

}  // namespace

// The caller holds mutex_, so two requests cannot both take the last use of a fault.
Fault StorageServer::take_fault(std::optional<Route> route) {
  if (!route) return {};
  auto found = faults_.find(*route);
  if (found == faults_.end() || found->second.kind == Fault::Kind::none) return {};
  Fault fault = found->second;
  // With times 2 the first request leaves 1, the second reaches 0 and removes the fault, and the
  // third meets none. With times 0 it stays for good. The copy above is needed because erasing
  // destroys the stored one.
  if (found->second.times > 0 && --found->second.times == 0) faults_.erase(found);
  return fault;
}

// Measures from the start and the total moved, so small delays do not add up. At 1000 bytes a
// second, 500 bytes are due after 500 ms; if only 300 ms have passed, it waits 200. False means
// that the server is stopping.
bool StorageServer::keep_pace(std::chrono::steady_clock::time_point started, std::uint64_t moved,
                              std::uint64_t rate) {
  if (rate == 0) return true;
  auto due = started + std::chrono::milliseconds(moved * 1000 / rate);
  auto now = std::chrono::steady_clock::now();
  return due <= now || wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
}

bool StorageServer::send_body(int connection, std::string_view body, const Fault& fault,
                              std::size_t pace) {
  std::uint64_t rate = 0;
  {
    std::lock_guard lock(mutex_);
    rate = rate_;
  }
  auto started = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  // Keeps the pause to one: after it, sent is still at or past the fault's position and would set
  // it off again.
  bool paused = false;
  while (sent < body.size()) {
    auto piece = body.size() - sent;
    if (pace > 0) piece = std::min<std::uint64_t>(piece, pace);
    // About 20 ms worth of bytes, so that the flow is even and not in bursts. At least 1, or a
    // rate below 50 would give empty pieces and no progress.
    if (rate > 0) piece = std::min<std::uint64_t>(piece, std::max<std::uint64_t>(rate / 50, 1));
    // Shortens the piece to end exactly at the fault's position. With a pace of 64 and a fault at
    // 100, and no rate set, the pieces are 64 and 36 bytes, and the next round acts at 100.
    if ((fault.kind == Fault::Kind::cut_at || fault.kind == Fault::Kind::pause_at) &&
        sent < fault.at)
      piece = std::min<std::uint64_t>(piece, fault.at - sent);
    // A cut at 0 leaves a head without a body. A position at or past the body's end has no effect,
    // as the loop is over by then.
    if (fault.kind == Fault::Kind::cut_at && sent >= fault.at) return false;
    if (fault.kind == Fault::Kind::pause_at && sent >= fault.at && !paused) {
      paused = true;
      if (!wait_for(fault.pause)) return false;
      // Moves the start so that the bytes so far look just on time. Otherwise the pause would
      // count as time in hand, and the rest would rush out to catch up.
      started = std::chrono::steady_clock::now() -
                std::chrono::milliseconds(rate > 0 ? sent * 1000 / rate : 0);
    }
    if (pace > 0 && !wait_for(std::chrono::milliseconds(20))) return false;
    // A client that went away ends the body.
    if (!send_all(connection, body.substr(sent, piece))) return false;
    sent += piece;
    if (!keep_pace(started, sent, rate)) return false;
  }
  return true;
}

// The body may already hold bytes that came with the head; this adds what is missing up to length.
// False leaves in the request what arrived before the end.
bool StorageServer::read_body(int connection, RecordedRequest& request, std::size_t length,
                              const Fault& fault) {
  std::uint64_t rate = 0;
  {
    std::lock_guard lock(mutex_);
    rate = rate_;
  }
  auto started = std::chrono::steady_clock::now();
  bool paused = false;
  std::vector<char> chunk(65536);
  auto limit = std::min<std::size_t>(length, fault.kind == Fault::Kind::cut_at ? fault.at : length);
  // Makes a cut exact however the client's bytes were grouped: with a cut at 10 and 40 bytes
  // already here, 10 are kept and the loop ends at once. Bytes beyond the declared length go too.
  if (request.body.size() > limit) request.body.resize(limit);
  while (request.body.size() < length) {
    auto have = request.body.size();
    if (fault.kind == Fault::Kind::cut_at && have >= fault.at) return false;
    if (fault.kind == Fault::Kind::pause_at && have >= fault.at && !paused) {
      paused = true;
      if (!wait_for(fault.pause)) return false;
      started = std::chrono::steady_clock::now() -
                std::chrono::milliseconds(rate > 0 ? have * 1000 / rate : 0);
    }
    auto want = std::min(chunk.size(), length - have);
    if (rate > 0) want = std::min<std::size_t>(want, std::max<std::uint64_t>(rate / 50, 1));
    if ((fault.kind == Fault::Kind::cut_at || fault.kind == Fault::Kind::pause_at) &&
        have < fault.at)
      want = std::min<std::size_t>(want, fault.at - have);
    auto got = receive_some(connection, chunk.data(), want);
    if (got <= 0) return false;
    request.body.append(chunk.data(), static_cast<size_t>(got));
    if (!keep_pace(started, request.body.size(), rate)) return false;
  }
  return true;
}

// Handles one request per connection. The lock is taken for short steps only and not while bytes
// move, so a slow or stalled transfer does not hold up the others.
void StorageServer::serve(int connection) {
  std::size_t content_length = 0;
  auto request = read_head(connection, content_length);
  if (!request) return;
  auto route = route_of(*request);
  Fault fault;
  std::size_t pace = 0;
  {
    std::lock_guard lock(mutex_);
    // Taken before the body is read, because a cut or a pause may have to act on that body.
    fault = take_fault(route);
    if (request->method == "GET") pace = download_pace_;
  }
  // On these two routes cut_at and pause_at act on the request's body; on the others they act on
  // the reply's.
  bool takes_body = route == Route::upload || route == Route::resumable_patch;
  bool body_fault = fault.kind == Fault::Kind::cut_at || fault.kind == Fault::Kind::pause_at;
  if (!read_body(connection, *request, content_length, takes_body ? fault : Fault{})) {
    // What arrived of a piece stays with its upload, as the service keeps it.
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    // Called for what it does to the upload; its reply is dropped. If 60 of 100 bytes came at the
    // right offset, the upload now holds 60, and a later HEAD tells the client to go on from
    // there.
    if (route == Route::resumable_patch) resumable(*request, *route);
    return;
  }
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    reply = answer(*request, takes_body && body_fault ? Fault{} : fault);
  }
  // Sends nothing at all and keeps the connection open until the server stops.
  if (reply.kind == Fault::Kind::stall_head) return wait_until_stopped();
  std::string status_line =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  std::string extra;
  for (const auto& [name, value] : reply.headers) extra += name + ": " + value + "\r\n";
  if (reply.kind == Fault::Kind::endless_body) {
    std::ostringstream chunk;
    // A chunk is its size in hex, a line break, the data and another line break; 4096 bytes are
    // announced as "1000". The closing chunk of size 0 is not sent, so the client sees no end.
    chunk << std::hex << reply.body.size() << "\r\n" << reply.body << "\r\n";
    bool sent = send_all(connection, status_line + "Content-Type: " + reply.content_type +
                                         "\r\nTransfer-Encoding: chunked\r\n"
                                         "Connection: close\r\n\r\n");
    while (sent && !stopping()) sent = send_all(connection, chunk.str());
    return;
  }
  size_t declared = reply.body.size();
  // The whole body still follows, so the client gets twice the bytes that were declared.
  if (reply.kind == Fault::Kind::overlong_body) declared /= 2;
  std::string head = status_line + "Content-Type: " + reply.content_type +
                     "\r\nContent-Length: " + std::to_string(declared) + "\r\n" + extra +
                     "Connection: close\r\n\r\n";
  if (reply.kind == Fault::Kind::stall_body || reply.kind == Fault::Kind::cut_body) {
    // The head declares the full length, so the client knows that half is missing: it waits for
    // it, or sees the connection close early.
    send_all(connection, head + reply.body.substr(0, reply.body.size() / 2));
    if (reply.kind == Fault::Kind::stall_body) wait_until_stopped();
    return;
  }
  if (request->method == "HEAD") {
    send_all(connection, head);
    return;
  }
  if (!send_all(connection, head)) return;
  // Cut and pause faults leave the reply's kind at none, so a download under them still goes out
  // in paced pieces.
  send_body(connection, reply.body, !takes_body && body_fault ? fault : Fault{},
            reply.kind == Fault::Kind::none ? pace : 0);
}

// Dates the object by the server's shifted clock. Takes no lock, since answer() and resumable()
// call it with mutex_ already held.
void StorageServer::store(const std::string& name, std::string bytes) {
  auto& object = objects_[name];
  object.bytes = std::move(bytes);
  object.updated_at =
      rfc3339(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
              clock_offset_);
  if (object.id.empty()) object.id = "00000000-0000-4000-8000-" + std::to_string(next_id_++);
}

StorageServer::Reply StorageServer::download(const Object& object, const RecordedRequest& request) {
  auto etag = etag_of(object.bytes);
  Reply reply{200, "application/zip", object.bytes, Fault::Kind::none, {{"ETag", etag}}};
  auto range = request.header("range");
  // Only the open form "bytes=500-" is served in part. Any other range gets the whole object with
  // 200, as HTTP lets a server ignore the header.
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return reply;
  // A range asked for under another version's validator gets the whole object, as HTTP says.
  if (auto condition = request.header("if-range"); condition && *condition != etag) return reply;
  // "bytes=500-" has 10 characters, so the 3 from position 6 on are "500".
  auto from = std::stoull(range->substr(6, range->size() - 7));
  // The last valid start is the last byte, so no range of an empty object can be met.
  if (from >= object.bytes.size())
    return {416, "application/json",
            error_body("416", "InvalidRange", "Invalid range", "InvalidRange")};
  reply.status = 206;
  reply.body = object.bytes.substr(from);
  // Content-Range names the last byte and not the one after it: from 500 in 1000 bytes is "bytes
  // 500-999/1000".
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(object.bytes.size() - 1) + "/" +
                                                  std::to_string(object.bytes.size()));
  return reply;
}

// Serves creation, pieces and status alike. HEAD arrives under resumable_patch, as it has no route
// of its own, and is told apart by its method. The order of the checks decides which error a
// request with several faults gets.
StorageServer::Reply StorageServer::resumable(const RecordedRequest& request, Route route) {
  auto rights = rights_of(request);
  if (!rights)
    return {400, "application/json",
            error_body("403", "Unauthorized", "signature verification failed", "AccessDenied")};
  // Creating an object takes insert, replacing one update; the endpoint answers a refusal as
  // plain text.
  auto allowed = [&](const std::string& name) {
    // Looks at the store afresh each time, since the object may have appeared or gone between the
    // creation and a later piece.
    return objects_.contains(name) ? rights->update && rights->select : rights->insert;
  };
  const Reply refused{403, "text/plain", "new row violates row-level security policy"};
  if (request.header("tus-resumable") != "1.0.0") return {412, "text/plain", "Precondition Failed"};
  std::vector<std::pair<std::string, std::string>> tus = {{"Tus-Resumable", "1.0.0"}};
  if (route == Route::resumable_create) {
    auto length = request.header("upload-length");
    auto metadata = metadata_of(request.header("upload-metadata").value_or(""));
    if (!length || !metadata.contains("bucketName") || !metadata.contains("objectName"))
      return {400, "text/plain", "Metadata required"};
    if (metadata["bucketName"] != bucket_) return {404, "text/plain", "Bucket not found"};
    if (objects_.contains(metadata["objectName"]) && request.header("x-upsert") != "true")
      return {409, "text/plain", "The resource already exists"};
    // The declared length is held against the limit here, before any byte is sent; the pieces are
    // then held against the declared length.
    if (size_limit_ > 0 && std::stoull(*length) > size_limit_)
      return {413, "text/plain", "Maximum size exceeded"};
    if (!allowed(metadata["objectName"])) return refused;
    // The number makes two uploads to the same name differ, so both can be under way at once.
    auto id = url_safe_base64(metadata["bucketName"] + "/" + metadata["objectName"] + "/" +
                              std::to_string(next_id_++));
    uploads_[id] = {metadata["bucketName"], metadata["objectName"], std::stoull(*length), {}};
    tus.emplace_back("Location", url() + "/storage/v1/upload/resumable/" + id);
    return {201, "text/plain", "", Fault::Kind::none, tus};
  }
  auto id = request.target.substr(request.target.rfind('/') + 1);
  auto found = uploads_.find(id);
  if (found == uploads_.end()) return {404, "text/plain", "Not Found"};
  auto& upload = found->second;
  // Tells a client whose connection broke how much has arrived, which is the offset its next piece
  // must start at.
  if (request.method == "HEAD") {
    tus.emplace_back("Upload-Offset", std::to_string(upload.bytes.size()));
    tus.emplace_back("Upload-Length", std::to_string(upload.length));
    tus.emplace_back("Cache-Control", "no-store");
    return {200, "text/plain", "", Fault::Kind::none, tus};
  }
  if (request.header("content-type") != "application/offset+octet-stream")
    return {415, "text/plain", "Unsupported Media Type"};
  // With 60 bytes held only the text "60" is accepted, so a piece cannot leave a gap or be added
  // twice. A missing header fails as well.
  if (request.header("upload-offset") != std::to_string(upload.bytes.size()))
    return {409, "text/plain", "Upload-Offset conflict"};
  // Each request is checked on its own for the right to replace the object.
  if (objects_.contains(upload.name) && request.header("x-upsert") != "true")
    return {409, "text/plain", "The resource already exists"};
  if (!allowed(upload.name)) return refused;
  // A piece that would overrun is refused whole: with 60 of 100 bytes held, 50 more make 110 and
  // nothing is added.
  if (upload.bytes.size() + request.body.size() > upload.length)
    return {413, "text/plain", "Maximum size exceeded"};
  upload.bytes += request.body;
  tus.emplace_back("Upload-Offset", std::to_string(upload.bytes.size()));
  // Until this point the object is not in the store, so lists and downloads do not show a
  // half-sent file. The upload itself is kept, and HEAD can still report it as complete.
  if (upload.bytes.size() == upload.length) store(upload.name, upload.bytes);
  return {204, "text/plain", "", Fault::Kind::none, tus};
}

// Works with mutex_ held by serve(). HEAD and OPTIONS on uploads come first, as route_of() knows
// no route for them; then faults, and only then keys and policies.
StorageServer::Reply StorageServer::answer(const RecordedRequest& request, const Fault& fault) {
  constexpr std::string_view list_prefix = "/storage/v1/object/list/";
  constexpr std::string_view object_prefix = "/storage/v1/object/";
  std::string_view target = request.target;
  std::optional<Route> route = route_of(request);
  if (request.method == "HEAD" && target.starts_with("/storage/v1/upload/resumable/"))
    return resumable(request, Route::resumable_patch);
  if (request.method == "OPTIONS" && target == "/storage/v1/upload/resumable") {
    Reply reply{200,
                "text/plain",
                "",
                Fault::Kind::none,
                {{"Tus-Resumable", "1.0.0"}, {"Tus-Version", "1.0.0"}}};
    if (size_limit_ > 0) reply.headers.emplace_back("Tus-Max-Size", std::to_string(size_limit_));
    return reply;
  }
  if (!route)
    return {404, "application/json", R"({"message":"no Route matched with those values"})"};
  std::string bucket, name;
  if (*route == Route::list) {
    bucket = percent_decoded(target.substr(list_prefix.size()));
  } else if (*route == Route::download || *route == Route::upload || *route == Route::remove) {
    // The bucket ends at the first slash and the rest is the name: "games/a%2Fb/c" gives "games"
    // and "a/b/c". Decoding after the split keeps an encoded slash from moving it.
    auto rest = target.substr(object_prefix.size());
    auto slash = rest.find('/');
    bucket = percent_decoded(rest.substr(0, slash));
    name = percent_decoded(rest.substr(slash + 1));
  }

  Reply reply;
  // Answered before the key is looked at and without touching the store. Cuts and pauses pass by,
  // since serve() applies them to the real exchange.
  if (fault.kind != Fault::Kind::none && fault.kind != Fault::Kind::cut_at &&
      fault.kind != Fault::Kind::pause_at) {
    reply = {fault.status, fault.content_type, fault.body, fault.kind};
    if (fault.kind != Fault::Kind::answer) {
      // The other kinds need bytes to stall on, cut or repeat; an empty chunk would even end a
      // chunked body. An answer fault may stay empty.
      if (reply.body.empty()) reply.body = std::string(4096, 'x');
      return reply;
    }
    reply.kind = Fault::Kind::none;
    return reply;
  }

  auto rights = rights_of(request);
  bool authorised = rights.has_value();
  // Policies apply to every key but the service's own.
  bool service = request.header("apikey") == key_;
  const std::string bucket_missing =
      error_body("404", "Bucket not found", "Bucket not found", "NoSuchBucket");
  const std::string denied =
      error_body("403", "Unauthorized", "signature verification failed", "AccessDenied");
  // Sent on before the checks below because these requests have their own, with plain text for
  // most refusals.
  if (*route == Route::resumable_create || *route == Route::resumable_patch)
    return resumable(request, *route);
  if (*route == Route::bucket) {
    if (!authorised) return {400, "application/json", denied};
    // The buckets' records are hidden from keys that policies apply to, as none are written for
    // them.
    if (!service ||
        percent_decoded(target.substr(std::string_view("/storage/v1/bucket/").size())) != bucket_)
      return {400, "application/json", bucket_missing};
    return {200, "application/json",
            nlohmann::json{{"id", bucket_}, {"name", bucket_}, {"public", false}}.dump()};
  }
  if (*route == Route::list) {
    if (!authorised) return {400, "application/json", denied};
    // A key that may not read gets an empty list and no error, just as a download tells it that
    // the object does not exist.
    if (!rights->select) return {200, "application/json", "[]"};
    return list(bucket, request);
  }
  if (*route == Route::download) {
    if (!authorised) return {400, "application/json", denied};
    auto found = objects_.find(name);
    if (bucket != bucket_ || found == objects_.end() || !rights->select)
      return {400, "application/json",
              error_body("404", "not_found", "Object not found", "NoSuchKey")};
    auto reply = download(found->second, request);
    // As the service dates its answers, by its own clock.
    reply.headers.emplace_back("Date", http_date(now() + clock_offset_));
    // An object given a date that cannot be read is sent without Last-Modified.
    if (auto modified = parsed_rfc3339(found->second.updated_at))
      reply.headers.emplace_back("Last-Modified", http_date(*modified));
    return reply;
  }
  if (*route == Route::remove) {
    if (!authorised) return {400, "application/json", denied};
    // Existence comes before the right to remove, so a missing name gives NoSuchKey even to a key
    // that may not delete.
    if (bucket != bucket_ || !objects_.contains(name))
      return {400, "application/json",
              error_body("404", "not_found", "Object not found", "NoSuchKey")};
    if (!rights->remove) return {400, "application/json", access_denied_body()};
    objects_.erase(name);
    return {200, "application/json", R"({"message":"Successfully deleted"})"};
  }
  // Only uploads in one request are left here.
  if (!authorised) return {400, "application/json", denied};
  if (bucket != bucket_) return {400, "application/json", bucket_missing};
  auto found = objects_.find(name);
  bool exists = found != objects_.end();
  // Without x-upsert an existing object is a conflict, even for a key with every right.
  if (exists && request.header("x-upsert") != "true")
    return {400, "application/json",
            error_body("409", "Duplicate", "The resource already exists", "Duplicate")};
  if (exists ? !(rights->update && rights->select) : !rights->insert)
    return {400, "application/json", policy_refusal_body()};
  // A body of exactly the limit is accepted. Unlike the upload in pieces, the HTTP status here is
  // 400 and the 413 stands in the body.
  if (size_limit_ > 0 && request.body.size() > size_limit_)
    return {400, "application/json",
            error_body("413", "Payload too large", "The object exceeded the maximum allowed size",
                       "EntityTooLarge")};
  store(name, request.body);
  // Looked up again because found dates from before the store and points at no object when the
  // name is new.
  const auto& object = objects_[name];
  return {200, "application/json",
          nlohmann::json{{"Key", bucket_ + "/" + name}, {"Id", object.id}}.dump()};
}

StorageServer::Reply StorageServer::list(const std::string& bucket,
                                         const RecordedRequest& request) {
  // The false makes broken JSON come back as a discarded value, where parse would otherwise throw.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("prefix"))
    return {400, "application/json",
            error_body("400", "Bad Request", "body must have required property 'prefix'",
                       "InvalidRequest")};
  auto entries = nlohmann::json::array();
  if (bucket != bucket_) return {200, "application/json", entries.dump()};
  std::string prefix = body["prefix"].is_string() ? body["prefix"].get<std::string>() : "";
  // Makes the prefix a folder: "a" becomes "a/" and so does not take in "ab/x".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<std::string> folders;
  // The pointers stay good because the caller holds mutex_ and the store is not changed while the
  // rows are built.
  std::vector<std::pair<std::string, const Object*>> files;
  // Lists one level only. For the prefix "a/", the objects "a/x.zip", "a/b/y.zip" and "a/b/z.zip"
  // give one file "x.zip" and one folder "b".
  for (const auto& [name, object] : objects_) {
    if (!name.starts_with(prefix)) continue;
    auto rest = name.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string::npos)
      files.emplace_back(rest, &object);
    else if (std::find(folders.begin(), folders.end(), rest.substr(0, slash)) == folders.end())
      folders.push_back(rest.substr(0, slash));
  }
  std::vector<nlohmann::json> rows;
  // Folders exist only as parts of object names, so their rows have a name and null for everything
  // else.
  for (const auto& folder : folders)
    rows.push_back({{"name", folder},
                    {"id", nullptr},
                    {"updated_at", nullptr},
                    {"created_at", nullptr},
                    {"last_accessed_at", nullptr},
                    {"metadata", nullptr}});
  for (const auto& [name, object] : files)
    rows.push_back({{"name", name},
                    {"id", object->id},
                    {"updated_at", object->updated_at},
                    {"created_at", object->updated_at},
                    {"last_accessed_at", object->updated_at},
                    {"metadata",
                     {{"eTag", "\"0\""},
                      {"size", object->bytes.size()},
                      {"mimetype", "application/zip"},
                      {"cacheControl", "max-age=3600"},
                      {"lastModified", object->updated_at},
                      {"contentLength", object->bytes.size()},
                      {"httpStatusCode", 200}}}});
  // Files and folders are sorted together, with ASCII case ignored.
  std::sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return lowered(a["name"].get<std::string>()) < lowered(b["name"].get<std::string>());
  });
  // The cut comes after the sorting: of 250 entries the first 100 by name are answered.
  for (size_t i = 0; i < rows.size() && i < 100; ++i) entries.push_back(rows[i]);
  return {200, "application/json", entries.dump()};
}

// Fixed widths padded with zeros, so 5 ms is written ".005" and the texts of two dates compare in
// the order of their times. parsed_rfc3339() reads this form back to the second.
std::string rfc3339(std::chrono::sys_time<std::chrono::milliseconds> at) {
  using namespace std::chrono;
  auto day = floor<days>(at);
  year_month_day date(day);
  // The difference is in milliseconds, so the part below a second has exactly three digits.
  hh_mm_ss time(at - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace quindle::test
