/*
 * Accepts TLS connections itself and runs cpp-httplib's request handling over them, one keep-alive
 * request at a time, through wire_stream. As the stream reads, it copies the raw bytes up to the
 * blank line into a thread-local wire_request, which current() returns to handlers running on the
 * same thread. bind_loopback must come before start_serving, which runs listen_after_bind on its
 * own thread; stop_serving stops the server and joins that thread.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

namespace standin {
namespace {

// One per handling thread, so concurrent connections each see only their own request;
// begin_request resets it before each request.
thread_local wire_request t_current;

// Pops only the earliest error in this thread's OpenSSL queue.
std::string openssl_error() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

// For a family other than IPv4 or IPv6, port is left as it was and ip becomes empty.
void address_text(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// One TLS connection as cpp-httplib's stream. Reads block, bounded by the socket's receive
// time-out; while a head is being read its bytes are kept (cpp-httplib reads a head byte by
// byte, so nothing of the body or of a next request is taken with it).
class wire_stream : public httplib::Stream {
 public:
  wire_stream(SSL* ssl, int sock, int timeout_ms) : ssl_(ssl), sock_(sock), timeout_ms_(timeout_ms) {}

  // Waits up to `idle_ms` for the next request, giving up early when the server stops.
  bool wait_request(int idle_ms, const std::atomic<socket_t>& listener) const {
    // Bytes that OpenSSL has already decrypted do not show on the socket, so poll alone could miss
    // a pipelined request.
    if (SSL_pending(ssl_) > 0) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_ms);
    // Polls in 100 ms slices so that stop(), which marks the listening socket INVALID_SOCKET, ends
    // the wait within about 100 ms instead of after the whole idle time.
    while (listener != INVALID_SOCKET && std::chrono::steady_clock::now() < end) {
      if (poll_for(POLLIN, 100)) return true;
    }
    return false;
  }

  void begin_request(unsigned long connection) {
    // Clears the previous request's head so that read() appends to an empty one.
    t_current = wire_request();
    t_current.connection = connection;
    head_done_ = false;
  }

  bool is_readable() const override { return SSL_pending(ssl_) > 0 || poll_for(POLLIN, timeout_ms_); }
  bool is_writable() const override { return poll_for(POLLOUT, timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    // SSL_read takes an int length, so larger sizes are capped; a short read is allowed by the
    // Stream interface.
    const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n <= 0) return n == 0 ? 0 : -1;
    if (!head_done_) {
      std::string& head = t_current.head;
      head.append(ptr, static_cast<size_t>(n));
      // Searches the whole head so far, so a terminator split over two reads ("\r\n" then "\r\n")
      // is still found; the resize drops any bytes that came after it in the same read.
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        head.resize(end + 4);
        head_done_ = true;
      }
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    // A zero return also means nothing was written, so it is reported as -1 as well.
    return n <= 0 ? -1 : n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // When getpeername fails, ip and port keep whatever they held.
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
  }

  socket_t socket() const override { return sock_; }

 private:
  bool poll_for(short events, int timeout_ms) const {
    pollfd pfd{sock_, events, 0};
    // A time-out (0) or an error (-1) gives false; hang-up or error events on the socket also
    // count as ready.
    return ::poll(&pfd, 1, timeout_ms) > 0;
  }

  SSL* ssl_;
  int sock_;
  int timeout_ms_;
  bool head_done_ = false;
};

void set_socket_timeouts(int sock, time_t seconds) {
  // Each blocking read or write on the socket then fails after this many seconds; zero means no
  // limit.
  timeval tv{seconds, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// An answer goes out in several writes (head, body); with Nagle's algorithm on, each
// write after the first waits for the client's delayed acknowledgement, about 40 ms.
void set_no_delay(int sock) {
  const int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> head_fields(const std::string& head) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Stops at the empty line that ends the head or at a line with no CRLF; lines without a colon
  // are skipped. For example, "Host:  a \r\n" gives ("Host", "a").
  size_t pos = head.find("\r\n");  // past the request line
  while (pos != std::string::npos) {
    const size_t begin = pos + 2;
    const size_t end = head.find("\r\n", begin);
    if (end == std::string::npos || end == begin) break;
    const std::string line = head.substr(begin, end - begin);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const size_t first = line.find_first_not_of(" \t", colon + 1);
      const size_t last = line.find_last_not_of(" \t");
      fields.emplace_back(line.substr(0, colon),
                          first == std::string::npos ? std::string() : line.substr(first, last - first + 1));
    }
    pos = end;
  }
  return fields;
}

tls_server::tls_server(const std::string& cert_file, const std::string& key_file)
    : ctx_(SSL_CTX_new(TLS_server_method())) {
  signal(SIGPIPE, SIG_IGN);
  if (ctx_ == nullptr) throw std::runtime_error("SSL_CTX_new: " + openssl_error());
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    const std::string reason = openssl_error();
    // The destructor does not run when a constructor throws, so the context is freed here.
    SSL_CTX_free(ctx_);
    throw std::runtime_error("cannot use " + cert_file + " and " + key_file + ": " + reason);
  }
  // Clients that offer only TLS 1.0 or 1.1 fail the handshake.
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
}

tls_server::~tls_server() {
  stop_serving();
  SSL_CTX_free(ctx_);
}

void tls_server::start_serving() {
  listener_ = std::thread([this] {
    listen_after_bind();
    // Set even when listen_after_bind returns at once, so the wait below cannot spin forever on a
    // server that never runs.
    listen_returned_ = true;
  });
  while (!is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void tls_server::stop_serving() {
  // Returns when no thread was started, and on any call after the join.
  if (!listener_.joinable()) return;
  stop();
  listener_.join();
}

int tls_server::bind_loopback() {
  const int port = bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  return port;
}

const wire_request& tls_server::current() { return t_current; }

bool tls_server::process_and_close_socket(socket_t sock) {
  set_socket_timeouts(sock, read_timeout_sec_);
  set_no_delay(sock);
  SSL* ssl = SSL_new(ctx_);
  bool ok = false;
  // A failed handshake skips serving but still frees the SSL object and closes the socket.
  if (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
    // Counted only after a successful handshake, so the first connection is number 1.
    const unsigned long connection = ++connections_;
    wire_stream stream(ssl, sock, static_cast<int>(read_timeout_sec_ * 1000));
    const int idle_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    // count == keep_alive_max_count_ marks the last allowed request, so process_request closes
    // after it: with a maximum of 5, the fifth answer ends the connection.
    for (size_t count = 1; count <= keep_alive_max_count_ && stream.wait_request(idle_ms, svr_sock_); ++count) {
      stream.begin_request(connection);
      bool closed = false;
      // Sets request.ssl so that handlers can reach the TLS session.
      ok = process_request(stream, count == keep_alive_max_count_, closed,
                           [ssl](httplib::Request& request) { request.ssl = ssl; });
      if (!ok || closed) break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  // Reflects only the last request handled; false when the handshake failed.
  return ok;
}

}  // namespace standin
