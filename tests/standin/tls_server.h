// HTTPS server for the tests: cpp-httplib's request handling and routing over a TLS layer
// of its own, so that a handler can see the head of its request exactly as it came over
// the wire. cpp-httplib keeps header fields in a case-insensitive map, which loses their
// order and spelling, and both are what the tests check.
#ifndef ZELKORA_TESTS_STANDIN_TLS_SERVER_H
#define ZELKORA_TESTS_STANDIN_TLS_SERVER_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

// The request being handled, as it came over the wire.
struct wire_request {
  unsigned long connection = 0;  // number of the TLS connection it came on, counted from 1
  std::string head;              // request line and header lines, the empty line included
};

// The header fields of a head, in their order: name as sent, value without the blanks
// around it.
std::vector<std::pair<std::string, std::string>> head_fields(const std::string& head);

class tls_server : public httplib::Server {
 public:
  // Loads the certificate chain and its key (PEM); throws std::runtime_error. Also makes
  // the process ignore SIGPIPE, so that a client that hangs up cannot end it.
  tls_server(const std::string& cert_file, const std::string& key_file);
  ~tls_server() override;
  tls_server(const tls_server&) = delete;
  tls_server& operator=(const tls_server&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and returns the port; throws std::runtime_error.
  // Clients may connect as soon as this returns; start_serving() then serves them.
  int bind_loopback();

  // Serves on a thread of its own; returns once the server runs, so that a stop_serving()
  // right after it cannot come too early for cpp-httplib's stop(), which ignores a server
  // that is not running yet.
  void start_serving();

  // Stops accepting and waits until the handlers that are running have returned. Also done
  // by the destructor.
  void stop_serving();

  // The request that the calling thread is handling: valid inside handlers.
  static const wire_request& current();

  // TLS connections accepted so far (handshake done).
  unsigned long connections() const { return connections_.load(); }

 private:
  bool process_and_close_socket(socket_t sock) override;

  SSL_CTX* ctx_;
  std::atomic<unsigned long> connections_{0};
  std::thread listener_;
  std::atomic<bool> listen_returned_{false};
};

}  // namespace standin

#endif
