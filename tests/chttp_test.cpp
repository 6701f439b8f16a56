// The HTTP client against real peers on 127.0.0.1: an HTTPS server inside the test process
// (which sees each request's head as it came over the wire), the stand-in ledger service as
// a process, and tinyproxy as a real proxy. Every server is started by its test on an
// ephemeral port and stopped by it.
#include "chttp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/elements.h"
#include "service_peers.h"
#include "shell_word.h"
#include "tls_server.h"

namespace {

namespace fs = std::filesystem;
using njson = nlohmann::ordered_json;
using peers::lines_of;
using peers::read_file;
using peers::scratch_dir;
using peers::tinyproxy;
using peers::wait_for;
using peers::write_file;
using clock_type = std::chrono::steady_clock;

const char* const s_json_type = "application/json; charset=utf-8";

std::string cert(const std::string& name) { return std::string(ZELKORA_TEST_CERT_DIR) + "/" + name; }
std::string standin_file(const std::string& name) { return std::string(ZELKORA_STANDIN_DIR) + "/" + name; }

long elapsed_ms(clock_type::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

// A port on 127.0.0.1 that refuses every connection: bound, never listening. A listening
// one takes connections (the kernel completes them) but never reads nor answers: a TLS
// handshake there never ends.
class dead_port {
 public:
  explicit dead_port(bool listening = false) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (listening && listen(fd_, 8) != 0))
      throw std::runtime_error("cannot bind a port");
    port_ = ntohs(addr.sin_port);
  }
  ~dead_port() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

struct seen_request {
  std::string method;
  std::string path;
  std::string body;
  standin::wire_request wire;
  bool resumed;  // the TLS connection resumed an earlier session
};

// The value of a header field as it came over the wire, and how often the name came.
size_t field_count(const seen_request& request, const std::string& name) {
  size_t count = 0;
  for (const auto& field : standin::head_fields(request.wire.head)) count += field.first == name;
  return count;
}

// HTTPS server inside the test process, on 127.0.0.1 with an ephemeral port:
//   /hop/N     any method; N > 0: 302 to /hop/N-1 with the body "hop"; N = 0: "landed by METHOD"
//   /echo      any method; "METHOD:BODY"
//   /missing   404 "nothing here\n"       /empty  200 without body     /created  201 "made"
//   /slow      200 "late" after 3 s (at once when the server stops)
//   /hold      200 "late" once the server stops: until then nothing
//   /halt      200 with a head for 10 body bytes, of which "par" comes; the rest never
//   /drip      200 "0123456789abcdefghij", one byte every 200 ms
//   /padded    200 "ok" with a header X-Pad of 4500 bytes
class test_server {
 public:
  explicit test_server(const std::string& leaf = "server") : server_(cert(leaf + ".pem"), cert(leaf + ".key")) {
    add_routes();
    port_ = server_.bind_loopback();
    server_.start_serving();
  }

  ~test_server() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop_serving();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  std::vector<seen_request> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void note(const httplib::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({request.method, request.path, request.body, standin::tls_server::current(),
                     request.ssl != nullptr && SSL_session_reused(request.ssl) == 1});
  }

  void add_routes() {
    const auto hop = [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      const int left = std::stoi(request.matches[1]);
      if (left == 0) return response.set_content("landed by " + request.method, "text/plain");
      response.status = 302;
      response.set_header("Location", "/hop/" + std::to_string(left - 1));
      response.set_content("hop", "text/plain");
    };
    const auto echo = [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_content(request.method + ":" + request.body, "application/octet-stream");
    };
    const auto fixed = [this](int status, const char* body) {
      return [this, status, body](const httplib::Request& request, httplib::Response& response) {
        note(request);
        response.status = status;
        if (*body != '\0') response.set_content(body, "text/plain");
      };
    };
    const char* const hop_path = R"(/hop/(\d+))";
    server_.Get(hop_path, hop).Post(hop_path, hop).Put(hop_path, hop).Delete(hop_path, hop);
    server_.Get("/echo", echo).Post("/echo", echo).Put("/echo", echo).Delete("/echo", echo);
    server_.Get("/missing", fixed(404, "nothing here\n"))
        .Get("/empty", fixed(200, ""))
        .Get("/created", fixed(201, "made"));
    server_.Get("/slow", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::seconds(3), [this] { return stopping_; });
      response.set_content("late", "text/plain");
    });
    server_.Get("/hold", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_; });
      response.set_content("late", "text/plain");
    });
    server_.Get("/halt", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_content_provider(10, "text/plain", [this](size_t, size_t, httplib::DataSink& sink) {
        sink.write("par", 3);
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_; });
        return false;
      });
    });
    server_.Get("/drip", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      static const char s_drops[] = "0123456789abcdefghij";
      response.set_content_provider(20, "text/plain", [this](size_t offset, size_t, httplib::DataSink& sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (offset > 0 && wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
          return false;
        return sink.write(s_drops + offset, 1);
      });
    });
    server_.Get("/padded", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_header("X-Pad", std::string(4500, 'p'));
      response.set_content("ok", "text/plain");
    });
  }

  standin::tls_server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<seen_request> seen_;
};

struct outcome {
  int rc;
  chttp_response response;
  std::string error;
};

outcome run(chttp_client& client, chttp_type type, const std::string& url, const std::string& data = "",
            const std::map<std::string, std::string>& headers = {}) {
  chttp_request request(type);
  request.url = url;
  request.data = data;
  request.headers = headers;
  outcome result{0, chttp_response(), ""};
  result.rc = client.perform(request, result.response);
  result.error = client.get_last_error();
  return result;
}

// A client that trusts the test CA.
struct test_client : chttp_client {
  test_client() { ca_path = cert("ca.pem"); }
};

// Status lines in a response's header text, one per response of a redirect chain.
std::vector<std::string> status_lines(const std::string& headers) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(headers))
    if (line.compare(0, 5, "HTTP/") == 0) found.push_back(line);
  return found;
}

TEST(chttp, fresh_request_and_response) {
  const chttp_request request(chttp_delete);
  EXPECT_EQ(request.type, chttp_delete);
  EXPECT_TRUE(request.url.empty() && request.headers.empty() && request.data.empty());
  const chttp_response response;
  EXPECT_EQ(response.rescode, 0);
  EXPECT_TRUE(response.headers.empty() && response.data.empty());
  EXPECT_FALSE(response.is_successed());
  // No stall limit unless one is set.
  EXPECT_EQ(chttp_client().timeout_stall, 0);
}

TEST(chttp, redirects_are_followed_for_get_and_delete_only) {
  const struct {
    chttp_type type;
    const char* method;
    long status;
    const char* body;
    size_t requests;
  } cases[] = {
      {chttp_get, "GET", 200, "landed by GET", 4},
      {chttp_delete, "DELETE", 200, "landed by DELETE", 4},
      {chttp_post, "POST", 302, "hop", 1},
      {chttp_put, "PUT", 302, "hop", 1},
      // Any other value sets no method option: libcurl's GET, without redirects.
      {static_cast<chttp_type>(7), "GET", 302, "hop", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    test_server server;
    test_client client;
    const outcome got = run(client, c.type, server.url("/hop/3"), "x");
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.response.rescode, c.status);
    EXPECT_EQ(got.response.data, c.body);
    // Every response of the chain leaves its header lines, in arrival order.
    const std::vector<std::string> statuses = status_lines(got.response.headers);
    ASSERT_EQ(statuses.size(), c.requests);
    for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], "HTTP/1.1 302 Found\r");
    EXPECT_EQ(statuses.back().compare(0, 12, "HTTP/1.1 " + std::to_string(c.status)), 0) << statuses.back();
    EXPECT_EQ(got.response.headers.compare(got.response.headers.size() - 4, 4, "\r\n\r\n"), 0);
    const std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), c.requests);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, c.method);
      EXPECT_EQ(seen[i].path, "/hop/" + std::to_string(3 - i));
    }
  }
}

TEST(chttp, methods_send_their_body_and_headers_in_byte_order) {
  const std::map<std::string, std::string> headers = {
      {"cache-control", "no-cache"}, {"Content-Type", s_json_type}, {"X-Trace", "1"}};
  const struct {
    chttp_type type;
    const char* method;
    std::string data;
    std::string body;  // what the server receives
  } cases[] = {
      {chttp_post, "POST", R"({"k":"v"})", R"({"k":"v"})"},
      {chttp_put, "PUT", std::string("put\0body\xff", 9), std::string("put\0body\xff", 9)},
      {chttp_delete, "DELETE", "", ""},
      {chttp_get, "GET", "ignored", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    test_server server;
    test_client client;
    const outcome got = run(client, c.type, server.url("/echo"), c.data, headers);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.response.rescode, 200);
    EXPECT_EQ(got.response.data, c.method + (":" + c.body));
    const std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body);
    // "name: value" lines, upper case before lower case.
    const std::string& head = seen[0].wire.head;
    const size_t content_type = head.find("\r\nContent-Type: application/json; charset=utf-8\r\n");
    const size_t trace = head.find("\r\nX-Trace: 1\r\n");
    const size_t cache_control = head.find("\r\ncache-control: no-cache\r\n");
    ASSERT_NE(content_type, std::string::npos) << head;
    ASSERT_NE(trace, std::string::npos) << head;
    ASSERT_NE(cache_control, std::string::npos) << head;
    EXPECT_LT(content_type, trace);
    EXPECT_LT(trace, cache_control);
    for (const char* name : {"Content-Type", "X-Trace", "cache-control"}) EXPECT_EQ(field_count(seen[0], name), 1u);
  }
}

TEST(chttp, an_http_error_status_is_no_transfer_failure) {
  const struct {
    const char* path;
    long status;
    const char* body;
    bool success;
  } cases[] = {
      {"/missing", 404, "nothing here\n", false},
      {"/empty", 200, "", true},
      {"/created", 201, "made", false},
  };
  test_server server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test_client client;
    const outcome got = run(client, chttp_get, server.url(c.path));
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.response.rescode, c.status);
    EXPECT_EQ(got.response.data, c.body);
    EXPECT_EQ(got.response.is_successed(), c.success);
    EXPECT_EQ(got.response.headers.compare(0, 12, "HTTP/1.1 " + std::to_string(c.status)), 0);
  }
}

TEST(chttp, timeout_read_ends_a_slow_answer) {
  test_server server;
  test_client client;
  client.timeout_read = 1000;
  const auto start = clock_type::now();
  const outcome got = run(client, chttp_get, server.url("/slow"));
  EXPECT_EQ(got.rc, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(elapsed_ms(start), 2500);
  EXPECT_NE(got.error, "");
  EXPECT_EQ(got.response.rescode, 0);
  EXPECT_EQ(got.response.data, "");
  EXPECT_EQ(server.seen().size(), 1u);
}

// A slow link to a server on 127.0.0.1, for one connection: what the client sends passes at
// once, what the server sends passes `chunk` bytes at a time, one chunk every `gap`, TLS
// handshake included.
class slow_link {
 public:
  slow_link(int server_port, size_t chunk, std::chrono::milliseconds gap) : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(listener_, 1) != 0)
      throw std::runtime_error("cannot listen on a port");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, server_port, chunk, gap] { pass(server_port, chunk, gap); });
  }
  ~slow_link() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  static bool send_all(int fd, const char* data, size_t size) {
    for (ssize_t n = 0; size > 0; data += n, size -= static_cast<size_t>(n))
      if ((n = send(fd, data, size, MSG_NOSIGNAL)) <= 0) return false;
    return true;
  }

  // Polls in short steps, so that the destructor never waits long.
  void pass(int server_port, size_t chunk, std::chrono::milliseconds gap) {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stop_ && poll(&waiting, 1, 20) == 0) {
    }
    const int client = stop_ ? -1 : accept(listener_, nullptr, nullptr);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(server_port);
    if (client >= 0 && server >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
      relay(client, server, chunk, gap);
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }

  void relay(int client, int server, size_t chunk, std::chrono::milliseconds gap) {
    std::string pending;  // what the server sent and the client did not get yet
    bool server_open = true;
    auto next = clock_type::now();
    char buffer[4096];
    while (!stop_ && (server_open || !pending.empty())) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server_open ? server : -1, POLLIN, 0}};
      if (poll(fds, 2, 10) < 0) return;
      if (fds[0].revents != 0) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(server, buffer, static_cast<size_t>(n))) return;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = recv(server, buffer, sizeof buffer, 0);
        if (n > 0) pending.append(buffer, static_cast<size_t>(n));
        server_open = n > 0;
      }
      if (!pending.empty() && clock_type::now() >= next) {
        const size_t size = std::min(chunk, pending.size());
        if (!send_all(client, pending.data(), size)) return;
        pending.erase(0, size);
        next = clock_type::now() + gap;
      }
    }
  }

  int listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string stall_text(long seconds) {
  return "Transfer stalled: no byte sent or received for " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds");
}

TEST(chttp, a_transfer_that_moves_no_byte_for_the_stall_limit_ends) {
  test_server server;
  dead_port mute(true);
  const struct {
    const char* what;
    std::string url;
    const char* data;  // the part of the body that came
    size_t requests;   // that the server saw so far
  } cases[] = {
      {"no answer", server.url("/hold"), "", 1},
      {"the answer stops midway", server.url("/halt"), "par", 3},
      {"no TLS handshake", "https://127.0.0.1:" + std::to_string(mute.port()) + "/", "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_client client;
    client.keep_alive = 1;
    client.timeout_stall = 1;
    // Bounds the test should the stall limit not act.
    client.timeout_read = 20000;
    const auto start = clock_type::now();
    const outcome got = run(client, chttp_get, c.url);
    EXPECT_LT(elapsed_ms(start), 10000);
    EXPECT_EQ(got.rc, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(got.error, stall_text(1));
    EXPECT_EQ(got.response.rescode, 0);
    EXPECT_EQ(got.response.data, c.data);
    EXPECT_EQ(server.seen().size(), c.requests);
    // The limit holds for each transfer on its own: the same client goes on.
    const outcome next = run(client, chttp_get, server.url("/echo"));
    EXPECT_EQ(next.rc, 0) << next.error;
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.response.data, "GET:");
    EXPECT_EQ(server.seen().size(), c.requests + 1);
  }
  // A negative limit is refused before anything goes out, as libcurl refuses its own.
  test_client client;
  client.timeout_stall = -1;
  const outcome refused = run(client, chttp_get, server.url("/echo"));
  EXPECT_EQ(refused.rc, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(refused.error, curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
  EXPECT_EQ(server.seen().size(), 5u);
}

// No gap comes near the limit, while the whole answer takes well longer: libcurl's average
// speed check would cut these, and so would a watch of body bytes only.
TEST(chttp, a_slow_answer_that_keeps_moving_is_not_cut) {
  test_server server;
  slow_link link(server.port(), 256, std::chrono::milliseconds(200));
  const struct {
    const char* what;
    std::string url;
    const char* data;
  } cases[] = {
      {"one body byte every 200 ms", server.url("/drip"), "0123456789abcdefghij"},
      // The handshake and the long head line take several chunks each.
      {"every byte through a slow link", link.url("/padded"), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_client client;
    client.timeout_stall = 2;
    const auto start = clock_type::now();
    const outcome got = run(client, chttp_get, c.url);
    EXPECT_EQ(got.rc, 0) << got.error;
    EXPECT_EQ(got.response.rescode, 200);
    EXPECT_EQ(got.response.data, c.data);
    // The case shows something only if it outlasts the limit and the check after it.
    EXPECT_GT(elapsed_ms(start), 3000);
  }
  const std::vector<seen_request> seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/padded");
}

TEST(chttp, keep_alive_reuses_one_connection_and_forgets_earlier_options) {
  test_server server;
  test_client kept;
  kept.keep_alive = 1;
  kept.keep_idle = 30;
  kept.keep_intvl = 10;
  const outcome first = run(kept, chttp_get, server.url("/echo"), "", {{"X-Trace", "1"}});
  // A POST after a GET: the GET's redirect following must not carry over, nor its header.
  const outcome second = run(kept, chttp_post, server.url("/hop/1"), "x");
  // A GET after a POST: the POST's body and method must not carry over.
  const outcome third = run(kept, chttp_get, server.url("/echo"));
  EXPECT_EQ(first.response.data, "GET:");
  EXPECT_EQ(second.response.rescode, 302);
  EXPECT_EQ(third.response.data, "GET:");
  for (const outcome* got : {&first, &second, &third}) EXPECT_EQ(got->rc, 0);

  test_client fresh;
  run(fresh, chttp_get, server.url("/echo"));
  run(fresh, chttp_get, server.url("/echo"));

  const std::vector<seen_request> seen = server.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].wire.connection, seen[0].wire.connection);
  EXPECT_EQ(seen[2].wire.connection, seen[0].wire.connection);
  EXPECT_EQ(field_count(seen[0], "X-Trace"), 1u);
  EXPECT_EQ(field_count(seen[1], "X-Trace"), 0u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].body, "");
  // Without keep_alive every perform has its own handle, and so its own connection.
  EXPECT_NE(seen[3].wire.connection, seen[0].wire.connection);
  EXPECT_NE(seen[4].wire.connection, seen[3].wire.connection);
}

// No TLS session is kept for a later connection: a kept handle whose connection the
// server closed makes a full handshake again.
TEST(chttp, a_kept_handle_resumes_no_tls_session) {
  test_server server;
  test_client kept;
  kept.keep_alive = 1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(kept, chttp_get, server.url("/echo"), "", {{"Connection", "close"}}).rc, 0);
  const std::vector<seen_request> seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const seen_request& request : seen) {
    EXPECT_EQ(request.wire.connection, seen[0].wire.connection + (&request - &seen[0]));
    EXPECT_FALSE(request.resumed) << "connection " << request.wire.connection;
  }
}

TEST(chttp, a_host_that_does_not_resolve_gives_code_6_and_the_error_is_per_call) {
  // A label of more than 63 characters never resolves, and the resolver refuses it without
  // asking any name server.
  const std::string host = std::string(64, 'a') + ".invalid";
  test_server server;
  test_client client;
  const outcome failed = run(client, chttp_get, "https://" + host + "/");
  EXPECT_EQ(failed.rc, CURLE_COULDNT_RESOLVE_HOST);
  EXPECT_EQ(failed.rc, 6);
  EXPECT_NE(failed.error.find(host), std::string::npos) << failed.error;
  EXPECT_EQ(failed.response.rescode, 0);
  EXPECT_EQ(failed.response.headers, "");

  const outcome next = run(client, chttp_get, server.url("/echo"));
  EXPECT_EQ(next.rc, 0);
  EXPECT_EQ(next.error, "");

  // A URL that libcurl refuses leaves its error buffer empty: the text of the code instead.
  const outcome refused = run(client, chttp_post, server.url("/echo") + "\r\nX-Injected: 1");
  EXPECT_EQ(refused.rc, CURLE_URL_MALFORMAT);
  EXPECT_EQ(refused.error, curl_easy_strerror(CURLE_URL_MALFORMAT));
  EXPECT_EQ(refused.error, "URL using bad/illegal format or missing URL");
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(chttp, servers_that_do_not_verify_are_refused) {
  const struct {
    const char* what;
    const char* leaf;
    std::string ca_path;
  } cases[] = {
      {"certificate from another CA", "other-ca-server", cert("ca.pem")},
      {"certificate for another host name", "wrong-host", cert("ca.pem")},
      {"only another CA trusted", "server", cert("other-ca.pem")},
      {"default CA store, which lacks the test CA", "server", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_server server(c.leaf);
    chttp_client client;
    client.ca_path = c.ca_path;
    const outcome got = run(client, chttp_get, server.url("/echo"));
    EXPECT_EQ(got.rc, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_NE(got.error, "");
    EXPECT_EQ(got.response.rescode, 0);
    EXPECT_EQ(got.response.data, "");
    EXPECT_TRUE(server.seen().empty());
  }
}

TEST(chttp, the_test_certificates_can_be_made_in_a_relative_folder) {
  scratch_dir dir;
  const std::string script = standin_file("make_test_certs.sh");
  const std::string command =
      "cd " + shell_word((dir / "").string()) + " && bash " + shell_word(script) + " certs >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string certs = (dir / "certs").string();
  const std::string check = "openssl verify -CAfile " + shell_word(certs + "/ca.pem") + " " +
                            shell_word(certs + "/server.pem") + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // Nothing of the scratch work stays.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(certs)) entries += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0u);
}

TEST(chttp, a_proxy_carries_the_request) {
  scratch_dir dir;
  tinyproxy proxy(dir);
  test_server server;
  test_client client;
  client.proxy = proxy.url();
  const outcome got = run(client, chttp_get, server.url("/echo"));
  EXPECT_EQ(got.rc, 0) << got.error;
  EXPECT_EQ(got.response.data, "GET:");
  EXPECT_TRUE(wait_for([&] { return proxy.tunnels("127.0.0.1:" + std::to_string(server.port())) > 0; })) << proxy.log();
  EXPECT_EQ(server.seen().size(), 1u);

  // A proxy that does not answer fails the transfer: the proxy is really used.
  dead_port dead;
  client.proxy = dead.url();
  EXPECT_EQ(run(client, chttp_get, server.url("/echo")).rc, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(server.seen().size(), 1u);
}

// Sets environment variables for one test and puts the old values back.
class environment_guard {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~environment_guard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<saved> saved_;
};

TEST(chttp, an_empty_proxy_connects_directly_whatever_the_environment_names) {
  dead_port dead;
  environment_guard env;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) env.set(name, dead.url().c_str());
  for (const char* name : {"NO_PROXY", "no_proxy"}) env.set(name, nullptr);
  test_server server;
  test_client client;
  const outcome got = run(client, chttp_get, server.url("/echo"));
  EXPECT_EQ(got.rc, 0) << got.error;
  EXPECT_EQ(got.response.data, "GET:");
  EXPECT_EQ(server.seen().size(), 1u);
}

// libcurl reads no_proxy unless the program gives its own list: the proxy set carries
// every request, also one to a host that the environment exempts.
TEST(chttp, the_proxy_set_holds_whatever_no_proxy_names) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"no_proxy", "*"},
      {"NO_PROXY", "127.0.0.1"},
      {"no_proxy", "127.0.0.0/8"},
  };
  scratch_dir dir;
  tinyproxy proxy(dir);
  dead_port dead;
  test_server server;
  const auto tunnels = [&] { return proxy.tunnels("127.0.0.1:" + std::to_string(server.port())); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    environment_guard env;
    for (const char* name : {"NO_PROXY", "no_proxy"}) env.set(name, nullptr);
    env.set(c.name, c.value);
    const size_t requests = server.seen().size();
    const size_t before = tunnels();
    test_client client;
    client.proxy = proxy.url();
    const outcome got = run(client, chttp_get, server.url("/echo"));
    EXPECT_EQ(got.rc, 0) << got.error;
    EXPECT_EQ(got.response.data, "GET:");
    EXPECT_TRUE(wait_for([&] { return tunnels() > before; })) << proxy.log();
    // A proxy that does not answer fails the transfer: nothing goes around it.
    client.proxy = dead.url();
    EXPECT_EQ(run(client, chttp_get, server.url("/echo")).rc, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(server.seen().size(), requests + 1);
  }
}

// ---- the stand-in ledger service, driven through the client ----

// Signs and verifies with the openssl command, as an outside peer.
class openssl_peer {
 public:
  explicit openssl_peer(const scratch_dir& dir) : dir_(dir) {}

  // base64 DER ECDSA signature over SHA-256 of text.
  std::string sign(const std::string& text, const std::string& key_pem) const {
    write_file(dir_ / "sign.txt", text);
    const std::string command = "openssl dgst -sha256 -sign " + shell_word(key_pem) + " -out " + path("sign.der") +
                                " " + path("sign.txt") + " && openssl base64 -A -in " + path("sign.der") + " -out " +
                                path("sign.b64");
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not sign");
    return read_file(dir_ / "sign.b64");
  }

  bool verifies(const std::string& text, const std::string& signature, const std::string& key_pem) const {
    write_file(dir_ / "verify.txt", text);
    write_file(dir_ / "verify.b64", signature);
    const std::string command = "openssl base64 -d -A -in " + path("verify.b64") + " -out " + path("verify.der") +
                                " && openssl dgst -sha256 -prverify " + shell_word(key_pem) + " -signature " +
                                path("verify.der") + " " + path("verify.txt") + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

 private:
  // As one word of a shell command line.
  std::string path(const std::string& name) const { return shell_word((dir_ / name).string()); }
  const scratch_dir& dir_;
};

const std::string s_client_key = standin_file("test_only_client_key.pem");
const std::string s_kip_key = standin_file("test_only_kip_service_key.pem");
const std::string s_vor_key = standin_file("test_only_vor_service_key.pem");

const char* const s_query_path = "/cgi-bin/v1.0/vor_asset_query.cgi";

// A request body as the program builds one: string members and one object member in byte
// order of their names, then "mch_sign" over their canonical text.
std::string signed_body(const openssl_peer& peer, const std::string& version, bool tamper = false) {
  const std::map<std::string, std::string> strings = {
      {"mch_id", "m-1"}, {"note", "a&b=c"}, {"sign_type", "ECDSA"}, {"timestamp", "1700000000"}, {"version", version}};
  const std::string content = R"({"z":1,"a":"q\"t","n":0.5})";
  std::map<std::string, std::string> texts = strings;
  texts["content"] = content;
  std::string canonical;
  std::string body = "{";
  for (const auto& member : texts) {
    canonical += (canonical.empty() ? "" : "&") + member.first + "=" + member.second;
    const bool object = member.first == "content";
    body += "\"" + member.first + "\":" + (object ? member.second : "\"" + member.second + "\"") + ",";
  }
  const std::string signature = peer.sign(tamper ? canonical + "x" : canonical, s_client_key);
  return body + "\"mch_sign\":\"" + signature + "\"}";
}

outcome post(const peers::standin& service, const std::string& path, const std::string& body,
             chttp_type type = chttp_post, bool both_headers = true, long timeout_read = 0) {
  test_client client;
  client.timeout_read = timeout_read;
  std::map<std::string, std::string> headers = {{"Content-Type", s_json_type}};
  if (both_headers) headers["cache-control"] = "no-cache";
  return run(client, type, service.url(path), body, headers);
}

// The canonical text of an answer's members other than "mch_sign".
std::string answer_text(const njson& answer) {
  std::map<std::string, std::string> texts;
  for (auto it = answer.begin(); it != answer.end(); ++it)
    if (it.key() != "mch_sign") texts[it.key()] = it.value().get<std::string>();
  std::string text;
  for (const auto& member : texts) text += (text.empty() ? "" : "&") + member.first + "=" + member.second;
  return text;
}

TEST(chttp_standin, verifies_the_request_and_signs_the_answer_with_the_path_key) {
  scratch_dir dir;
  openssl_peer peer(dir);
  peers::standin service(dir, "3000");
  const struct {
    const char* path;
    const std::string& key;
    const std::string& other_key;
  } cases[] = {
      {"/cgi-bin/v1.0/zelkora_kip_query_v1.cgi", s_kip_key, s_vor_key},
      {s_query_path, s_vor_key, s_kip_key},
  };
  size_t no = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string body = signed_body(peer, "1.0");
    const outcome got = post(service, c.path, body);
    ASSERT_EQ(got.rc, 0) << got.error;
    ASSERT_EQ(got.response.rescode, 200);
    const njson answer = njson::parse(got.response.data);
    const njson expected = {{"retcode", "0"},
                            {"retmsg", "OK"},
                            {"mch_id", "m-1"},
                            {"path", c.path},
                            {"request_no", std::to_string(++no)},
                            {"mch_sign", answer.value("mch_sign", "")}};
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(peer.verifies(answer_text(answer), answer["mch_sign"], c.key));
    EXPECT_FALSE(peer.verifies(answer_text(answer), answer["mch_sign"], c.other_key));

    const njson entry = service.log().back();
    EXPECT_EQ(entry["no"], std::to_string(no));
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["target"], c.path);
    EXPECT_EQ(entry["body"], body);
    EXPECT_EQ(entry["check"], "ok");
    EXPECT_EQ(entry["status"], "200");
    EXPECT_EQ(entry["answer"], got.response.data);
    std::vector<std::string> names;
    for (const auto& field : entry["headers"]) names.push_back(field[0]);
    const auto position = [&names](const char* name) {
      return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(position("Content-Type"), position("cache-control"));
    EXPECT_LT(position("cache-control"), static_cast<long>(names.size()));
  }
  EXPECT_EQ(service.stop(), 0);
}

TEST(chttp_standin, checks_requests_and_gives_the_answer_cases) {
  // `text`: the exact body, or null for a JSON answer described by retcode, retmsg (null:
  // absent) and sign ("ok", "absent", "bad").
  const struct {
    const char* what;
    std::string body_case;  // the value of "version"
    chttp_type type;
    const char* path;
    bool both_headers;
    bool tamper;
    long status;
    const char* text;
    const char* retcode;
    const char* retmsg;
    const char* sign;
    const char* check;
  } cases[] = {
      {"404", "standin-case:404", chttp_post, s_query_path, true, false, 404, "no such record\n", "", "", "", "ok"},
      {"500 empty", "standin-case:500-empty", chttp_post, s_query_path, true, false, 500, "", "", "", "", "ok"},
      {"200 empty", "standin-case:200-empty", chttp_post, s_query_path, true, false, 200, "", "", "", "", "ok"},
      {"not JSON", "standin-case:not-json", chttp_post, s_query_path, true, false, 200, "<html>this is not JSON</html>",
       "", "", "", "ok"},
      {"no retcode", "standin-case:no-retcode", chttp_post, s_query_path, true, false, 200, nullptr, nullptr, "OK",
       "ok", "ok"},
      {"bad retcode", "standin-case:bad-retcode", chttp_post, s_query_path, true, false, 200, nullptr, "9",
       "record refused", "ok", "ok"},
      {"bad retmsg", "standin-case:bad-retmsg", chttp_post, s_query_path, true, false, 200, nullptr, "0", "FAILED",
       "ok", "ok"},
      {"no mch_sign", "standin-case:no-sign", chttp_post, s_query_path, true, false, 200, nullptr, "0", "OK", "absent",
       "ok"},
      {"wrong mch_sign", "standin-case:bad-sign", chttp_post, s_query_path, true, false, 200, nullptr, "0", "OK", "bad",
       "ok"},
      {"unknown case", "standin-case:nonsense", chttp_post, s_query_path, true, false, 200, nullptr, "5",
       "unknown stand-in case", "ok", "unknown stand-in case"},
      {"request signature wrong", "1.0", chttp_post, s_query_path, true, true, 200, nullptr, "4",
       "mch_sign does not verify", "ok", "mch_sign does not verify"},
      {"not a POST", "1.0", chttp_put, s_query_path, true, false, 405, "method not allowed\n", "", "", "",
       "method not allowed"},
      {"no cache-control", "1.0", chttp_post, s_query_path, false, false, 400, "bad header cache-control\n", "", "", "",
       "bad header cache-control"},
      {"unknown path", "1.0", chttp_post, "/cgi-bin/v1.0/nothing.cgi", true, false, 404, "unknown path\n", "", "", "",
       "unknown path"},
  };
  scratch_dir dir;
  openssl_peer peer(dir);
  peers::standin service(dir, "3000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome got = post(service, c.path, signed_body(peer, c.body_case, c.tamper), c.type, c.both_headers);
    ASSERT_EQ(got.rc, 0) << got.error;
    EXPECT_EQ(got.response.rescode, c.status);
    if (c.text != nullptr) {
      EXPECT_EQ(got.response.data, c.text);
    } else {
      const njson answer = njson::parse(got.response.data);
      EXPECT_EQ(answer.contains("retcode"), c.retcode != nullptr);
      if (c.retcode != nullptr) {
        EXPECT_EQ(answer.value("retcode", ""), c.retcode);
      }
      EXPECT_EQ(answer.value("retmsg", ""), c.retmsg);
      EXPECT_EQ(answer.contains("mch_sign"), std::string(c.sign) != "absent");
      if (answer.contains("mch_sign")) {
        EXPECT_EQ(peer.verifies(answer_text(answer), answer["mch_sign"], s_vor_key), std::string(c.sign) == "ok");
      }
    }
    EXPECT_EQ(service.log().back()["check"], c.check);
  }
  EXPECT_EQ(service.log().size(), sizeof cases / sizeof cases[0]);
  EXPECT_EQ(service.stop(), 0);
}

TEST(chttp_standin, a_slow_answer_is_logged_at_once_and_stopping_does_not_wait_for_it) {
  scratch_dir dir;
  openssl_peer peer(dir);
  peers::standin service(dir, "20000");
  const std::string body = signed_body(peer, "standin-case:slow-700");
  auto start = clock_type::now();
  const outcome slow = post(service, s_query_path, body);
  EXPECT_GE(elapsed_ms(start), 700);
  EXPECT_EQ(slow.rc, 0);
  EXPECT_EQ(njson::parse(slow.response.data).value("retcode", ""), "0");

  // The log shows the request while its answer is still pending.
  const outcome timed_out = post(service, s_query_path, signed_body(peer, "standin-case:slow"), chttp_post, true, 1000);
  EXPECT_EQ(timed_out.rc, CURLE_OPERATION_TIMEDOUT);
  ASSERT_EQ(service.log().size(), 2u);
  EXPECT_EQ(service.log().back()["case"], "slow");

  const std::string pending_body = signed_body(peer, "standin-case:slow");
  std::thread pending([&] { post(service, s_query_path, pending_body); });
  EXPECT_TRUE(wait_for([&] { return service.log().size() == 3; }));
  start = clock_type::now();
  EXPECT_EQ(service.stop(), 0);
  EXPECT_LT(elapsed_ms(start), 5000);
  pending.join();
}

TEST(chttp_standin, agrees_with_the_json_module_on_signed_texts) {
  // A body built as the program builds one, with the project's JSON module: every member as
  // its Pack(true) text, the object member parsed back into an object, the others strings;
  // and the answer checked as the program checks it.
  scratch_dir dir;
  openssl_peer peer(dir);
  peers::standin service(dir, "3000");
  const json::Object record(
      R"({"version":"1.0","note":"tab\there \"q\" \\ / \u00e9","amount":0.1,"flag":true,"none":null,)"
      R"("list":[1,"a"],"content":{"z":0.1,"a":"q\"t\u00e9","n":[1e20,true,null],"o":{}}})");
  std::map<std::string, std::string> signed_map = {
      {"sign_type", "ECDSA"}, {"mch_id", "m \"1\" & more"}, {"timestamp", "1700000000"}};
  for (auto it = record.Begin(); it != record.End(); ++it) signed_map[it->name] = it->element.Pack(true);
  std::string text;
  json::Object body;
  for (const auto& entry : signed_map) {
    text += (text.empty() ? "" : "&") + entry.first + "=" + entry.second;
    if (entry.first == "content") {
      body[entry.first] = json::Object(entry.second);
    } else {
      body[entry.first] = entry.second;
    }
  }
  body["mch_sign"] = peer.sign(text, s_client_key);
  const outcome got = post(service, s_query_path, body.Pack(true));
  ASSERT_EQ(got.rc, 0) << got.error;
  ASSERT_EQ(got.response.rescode, 200);
  json::Object answer(got.response.data);
  EXPECT_EQ(answer["retcode"].Pack(true), "0") << got.response.data;
  EXPECT_EQ(answer["retmsg"].Pack(true), "OK");
  EXPECT_EQ(answer["mch_id"].Pack(true), "m \\\"1\\\" & more");
  std::map<std::string, std::string> answer_map;
  for (auto it = answer.Begin(); it != answer.End(); ++it)
    if (it->name != "mch_sign") answer_map[it->name] = it->element.Pack(true);
  std::string answer_text;
  for (const auto& entry : answer_map)
    answer_text += (answer_text.empty() ? "" : "&") + entry.first + "=" + entry.second;
  EXPECT_TRUE(peer.verifies(answer_text, answer["mch_sign"].Pack(true), s_vor_key));
  EXPECT_EQ(service.stop(), 0);
}

}  // namespace
