#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quindle::test {

// A time as the storage service writes it: "2026-12-16T11:05:22.100Z".
std::string rfc3339(std::chrono::sys_time<std::chrono::milliseconds> at);

// One request as it reached the server, headers in the order they were sent.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// The resumable routes are those of the TUS endpoint: creating an upload, and sending a piece.
enum class Route { list, download, upload, remove, bucket, resumable_create, resumable_patch };

// How the server misbehaves on one route instead of answering normally.
struct Fault {
  enum class Kind {
    none,
    answer,         // status, content_type and body as given
    stall_head,     // never sends a response head
    stall_body,     // sends the head and half of the body, then goes quiet
    cut_body,       // sends the head and half of the body, then closes the connection
    endless_body,   // sends the body as chunks, over and over, until the client goes away
    overlong_body,  // declares half the body's length but sends all of it
    // These two act on the body that travels: the request's on the upload routes, else the
    // reply's, which is the normal answer.
    cut_at,    // after `at` bytes of the body the connection closes, nothing answered
    pause_at,  // after `at` bytes of the body the server goes quiet for `pause`, then goes on
  };
  Kind kind = Kind::none;
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::uint64_t at = 0;
  std::chrono::milliseconds pause{0};
  int times = 0;  // how many requests meet the fault before the route answers normally; 0: all
};

// What row-level security policies on storage.objects let a key whose role they apply to (an
// anon key) do in the bucket: select (list and read), insert (create), update (overwrite), delete.
struct Policies {
  bool select = false;
  bool insert = false;
  bool update = false;
  bool remove = false;
};

// An in-memory Supabase Storage service on 127.0.0.1 and a free port, answering the list,
// download, upload and delete requests the way the hosted service does (errors as HTTP 400 with
// the real code inside the JSON body; a download with its Date and Last-Modified). Stops and
// joins its threads when destroyed.
class StorageServer {
 public:
  explicit StorageServer(std::string key = "test-key", std::string bucket = "saves");
  ~StorageServer();
  StorageServer(const StorageServer&) = delete;
  StorageServer& operator=(const StorageServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  const std::string& key() const { return key_; }
  const std::string& bucket() const { return bucket_; }

  // Stores an object as if uploaded at the given RFC 3339 time.
  void put(const std::string& name, std::string bytes, std::string updated_at);
  std::optional<std::string> object(const std::string& name) const;
  std::optional<std::string> updated_at(const std::string& name) const;
  // The names of every object the bucket holds, in order.
  std::vector<std::string> names() const;
  void set_fault(Route route, Fault fault);
  // Also answers requests made with `key`, as the service answers an anon key under these
  // policies: a listing without select is empty, an object it may not select is not found, a
  // create or overwrite refused is answered 400 with the policy's 403 inside (403 on the
  // resumable endpoint), a delete refused with "Access denied", the bucket's record hidden. The
  // service's own key bypasses every policy.
  void add_policy_key(std::string key, Policies policies);
  // Refuses objects larger than this many bytes (0, the default: none), as a project's upload
  // limit does: the resumable endpoint announces it (Tus-Max-Size) and refuses a larger upload
  // at its creation, before any byte is sent; a single upload beyond it gets a 413 inside a 400.
  void set_size_limit(std::uint64_t bytes);
  // Sends each download's body in pieces of this many bytes, 20 ms apart, as a slow line would;
  // 0 (the default) sends it at once.
  void set_download_pace(std::size_t bytes_per_piece);
  // Dates uploads by a clock that runs this far from the machine's (negative: behind).
  void set_clock_offset(std::chrono::milliseconds offset);
  // Moves every body, the request's as it is read and the reply's as it is sent, at about this
  // many bytes a second; 0 (the default) as fast as the sockets go.
  void set_rate(std::uint64_t bytes_per_second);
  std::vector<RecordedRequest> requests() const;

 private:
  struct Object {
    std::string bytes;
    std::string id;
    std::string updated_at;
  };
  struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    Fault::Kind kind = Fault::Kind::none;
    std::vector<std::pair<std::string, std::string>> headers{};  // beyond the usual ones
  };
  // An upload of the resumable endpoint, until its last byte arrives.
  struct Upload {
    std::string bucket, name;
    std::uint64_t length = 0;
    std::string bytes;
  };

  void accept_loop();
  void serve(int connection);
  Reply answer(const RecordedRequest& request, const Fault& fault);
  // What the request's key may do; nothing for a key the service does not know.
  std::optional<Policies> rights_of(const RecordedRequest& request) const;
  Reply list(const std::string& bucket, const RecordedRequest& request);
  Reply resumable(const RecordedRequest& request, Route route);
  Reply download(const Object& object, const RecordedRequest& request);
  void store(const std::string& name, std::string bytes);
  Fault take_fault(std::optional<Route> route);
  bool stopping() const;
  void wait_until_stopped();
  // Waits the time given, or less when the server stops; false when it stopped.
  bool wait_for(std::chrono::milliseconds period);
  // Sends or reads a body, at the rate set and with the fault's cut or pause; false when the
  // connection ended before the body did.
  // Waits until `moved` bytes are due at `rate` from `started`; false when the server stopped.
  bool keep_pace(std::chrono::steady_clock::time_point started, std::uint64_t moved,
                 std::uint64_t rate);
  bool send_body(int connection, std::string_view body, const Fault& fault, std::size_t pace);
  bool read_body(int connection, RecordedRequest& request, std::size_t length, const Fault& fault);

  std::string key_;
  std::string bucket_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Object> objects_;
  std::map<Route, Fault> faults_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
  int next_id_ = 1;
  std::size_t download_pace_ = 0;
  std::chrono::milliseconds clock_offset_{0};
  std::uint64_t rate_ = 0;
  std::map<std::string, Upload> uploads_;
  std::map<std::string, Policies> policy_keys_;
  std::uint64_t size_limit_ = 0;
};

}  // namespace quindle::test
