#include "support/storage_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/os.h"

namespace quindle::test {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
        std::isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string error_body(std::string_view status, std::string_view error, std::string_view message,
                       std::string_view code) {
  return nlohmann::json{
      {"statusCode", status}, {"error", error}, {"message", message}, {"code", code}}
      .dump();
}

bool send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = send_some(connection, bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads one request (head and a Content-Length body); nothing when the peer went away.
std::optional<RecordedRequest> read_request(int connection) {
  std::string data;
  char chunk[65536];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    auto got = receive_some(connection, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    data.append(chunk, static_cast<size_t>(got));
  }
  RecordedRequest request;
  std::string_view head(data.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  auto second_space = first.find(' ', space + 1);
  request.target = std::string(first.substr(space + 1, second_space - space - 1));
  size_t content_length = 0;
  bool expects_continue = false;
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
    if (lowered(name) == "content-length") content_length = std::stoul(std::string(value));
    if (lowered(name) == "expect") expects_continue = true;
    request.headers.emplace_back(name, std::string(value));
  }
  if (expects_continue && !send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
    return std::nullopt;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length) {
    auto got = receive_some(connection, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    request.body.append(chunk, static_cast<size_t>(got));
  }
  return request;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Whatever";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (lowered(key) == lowered(name)) return value;
  return std::nullopt;
}

StorageServer::StorageServer(std::string key, std::string bucket)
    : key_(std::move(key)), bucket_(std::move(bucket)) {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

StorageServer::~StorageServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  close_socket(listener_);
}

std::string StorageServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StorageServer::put(const std::string& name, std::string bytes, std::string updated_at) {
  std::lock_guard lock(mutex_);
  auto& object = objects_[name];
  object.bytes = std::move(bytes);
  object.updated_at = std::move(updated_at);
  if (object.id.empty()) object.id = "00000000-0000-4000-8000-" + std::to_string(next_id_++);
}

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

void StorageServer::set_fault(Route route, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[route] = std::move(fault);
}

void StorageServer::set_download_pace(std::size_t bytes_per_piece) {
  std::lock_guard lock(mutex_);
  download_pace_ = bytes_per_piece;
}

void StorageServer::set_clock_offset(std::chrono::milliseconds offset) {
  std::lock_guard lock(mutex_);
  clock_offset_ = offset;
}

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
    int connection = accept_within(listener_, 50);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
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

void StorageServer::serve(int connection) {
  auto request = read_request(connection);
  if (!request) return;
  Reply reply;
  std::size_t pace = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    reply = answer(*request);
    if (request->method == "GET") pace = download_pace_;
  }
  if (reply.kind == Fault::Kind::stall_head) return wait_until_stopped();
  std::string status_line =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (reply.kind == Fault::Kind::endless_body) {
    std::ostringstream chunk;
    chunk << std::hex << reply.body.size() << "\r\n" << reply.body << "\r\n";
    bool sent = send_all(connection, status_line + "Content-Type: " + reply.content_type +
                                         "\r\nTransfer-Encoding: chunked\r\n"
                                         "Connection: close\r\n\r\n");
    while (sent && !stopping()) sent = send_all(connection, chunk.str());
    return;
  }
  size_t declared = reply.body.size();
  if (reply.kind == Fault::Kind::overlong_body) declared /= 2;
  std::string head = status_line + "Content-Type: " + reply.content_type +
                     "\r\nContent-Length: " + std::to_string(declared) +
                     "\r\nConnection: close\r\n\r\n";
  if (reply.kind == Fault::Kind::stall_body || reply.kind == Fault::Kind::cut_body) {
    send_all(connection, head + reply.body.substr(0, reply.body.size() / 2));
    if (reply.kind == Fault::Kind::stall_body) wait_until_stopped();
    return;
  }
  if (pace == 0 || reply.kind != Fault::Kind::none) {
    send_all(connection, head + reply.body);
    return;
  }
  send_all(connection, head);
  for (std::size_t sent = 0; sent < reply.body.size(); sent += pace) {
    {
      std::unique_lock lock(mutex_);
      if (stopped_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; }))
        return;
    }
    // A client that went away ends the reply.
    if (!send_all(connection, std::string_view(reply.body).substr(sent, pace))) return;
  }
}

StorageServer::Reply StorageServer::answer(const RecordedRequest& request) {
  constexpr std::string_view list_prefix = "/storage/v1/object/list/";
  constexpr std::string_view object_prefix = "/storage/v1/object/";
  std::string_view target = request.target;
  std::optional<Route> route;
  std::string bucket, name;
  if (request.method == "POST" && target.starts_with(list_prefix)) {
    route = Route::list;
    bucket = percent_decoded(target.substr(list_prefix.size()));
  } else if (target.starts_with(object_prefix)) {
    auto rest = target.substr(object_prefix.size());
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
      bucket = percent_decoded(rest.substr(0, slash));
      name = percent_decoded(rest.substr(slash + 1));
      if (request.method == "GET") route = Route::download;
      if (request.method == "POST") route = Route::upload;
    }
  }
  if (!route)
    return {404, "application/json", R"({"message":"no Route matched with those values"})"};

  Reply reply;
  if (auto fault = faults_.find(*route);
      fault != faults_.end() && fault->second.kind != Fault::Kind::none) {
    reply = {fault->second.status, fault->second.content_type, fault->second.body,
             fault->second.kind};
    if (fault->second.kind != Fault::Kind::answer) {
      if (reply.body.empty()) reply.body = std::string(4096, 'x');
      return reply;
    }
    reply.kind = Fault::Kind::none;
    return reply;
  }

  bool authorised =
      request.header("apikey") == key_ && request.header("authorization") == "Bearer " + key_;
  const std::string bucket_missing =
      error_body("404", "Bucket not found", "Bucket not found", "NoSuchBucket");
  const std::string denied =
      error_body("403", "Unauthorized", "signature verification failed", "AccessDenied");
  if (*route == Route::list) {
    if (!authorised) return {400, "application/json", denied};
    return list(bucket, request);
  }
  if (*route == Route::download) {
    if (!authorised || bucket != bucket_) return {400, "application/json", bucket_missing};
    auto found = objects_.find(name);
    if (found == objects_.end())
      return {400, "application/json",
              error_body("404", "not_found", "Object not found", "NoSuchKey")};
    return {200, "application/zip", found->second.bytes};
  }
  if (!authorised) return {400, "application/json", denied};
  if (bucket != bucket_) return {400, "application/json", bucket_missing};
  auto found = objects_.find(name);
  if (found != objects_.end() && request.header("x-upsert") != "true")
    return {400, "application/json",
            error_body("409", "Duplicate", "The resource already exists", "Duplicate")};
  auto& object = objects_[name];
  object.bytes = request.body;
  object.updated_at =
      rfc3339(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
              clock_offset_);
  if (object.id.empty()) object.id = "00000000-0000-4000-8000-" + std::to_string(next_id_++);
  return {200, "application/json",
          nlohmann::json{{"Key", bucket_ + "/" + name}, {"Id", object.id}}.dump()};
}

StorageServer::Reply StorageServer::list(const std::string& bucket,
                                         const RecordedRequest& request) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("prefix"))
    return {400, "application/json",
            error_body("400", "Bad Request", "body must have required property 'prefix'",
                       "InvalidRequest")};
  auto entries = nlohmann::json::array();
  if (bucket != bucket_) return {200, "application/json", entries.dump()};
  std::string prefix = body["prefix"].is_string() ? body["prefix"].get<std::string>() : "";
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, const Object*>> files;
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
  std::sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return lowered(a["name"].get<std::string>()) < lowered(b["name"].get<std::string>());
  });
  for (size_t i = 0; i < rows.size() && i < 100; ++i) entries.push_back(rows[i]);
  return {200, "application/json", entries.dump()};
}

std::string rfc3339(std::chrono::sys_time<std::chrono::milliseconds> at) {
  using namespace std::chrono;
  auto day = floor<days>(at);
  year_month_day date(day);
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
