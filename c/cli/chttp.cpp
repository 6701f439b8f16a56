#include "chttp.h"

#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/tcp.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>

namespace {

using socket_counts = std::map<curl_socket_t, unsigned long long>;

// Header and body data alike: append everything, so that a transfer never stops for lack
// of room. Only a failed allocation returns less, which makes libcurl end the transfer
// with CURLE_WRITE_ERROR instead of letting an exception cross its C frames.
size_t curl_write_func(char* ptr, size_t size, size_t nmemb, void* userdata) noexcept {
  const size_t count = size * nmemb;
  try {
    static_cast<std::string*>(userdata)->append(ptr, count);
  } catch (...) {
    return 0;
  }
  return count;
}

// Chains curl_easy_setopt calls: the first option that libcurl refuses ends the chain,
// and its code is kept.
class option_chain {
 public:
  explicit option_chain(CURL* handle) : handle_(handle) {}

  template <typename T>
  option_chain& operator()(CURLoption option, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }

  CURLcode rc() const { return rc_; }

 private:
  CURL* handle_;
  CURLcode rc_ = CURLE_OK;
};

// One line "name: value" per header, in the map's (byte) order.
template <typename list_ptr>
CURLcode build_header_list(const std::map<std::string, std::string>& headers, list_ptr& list) {
  for (const auto& header : headers) {
    const std::string line = header.first + ": " + header.second;
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return CURLE_OUT_OF_MEMORY;
    if (!list) list.reset(head);
  }
  return CURLE_OK;
}

// Bytes received and bytes that the peer acknowledged on a TCP socket, TLS handshakes and
// headers included; 0 where the system does not count them.
unsigned long long tcp_bytes(curl_socket_t sock) {
#if defined(__linux__)
  tcp_info info{};
  socklen_t len = sizeof info;
  // An older kernel fills a shorter record, without these counts.
  const size_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
  if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && len >= needed)
    return info.tcpi_bytes_received + info.tcpi_bytes_acked;
#else
  (void)sock;
#endif
  return 0;
}

// libcurl made a socket for a connection. One that cannot be noted for lack of memory goes
// unwatched at this level: libcurl's own counts still watch its transfers.
int note_socket(void* clientp, curl_socket_t sock, curlsocktype) noexcept {
  try {
    (*static_cast<socket_counts*>(clientp))[sock] = tcp_bytes(sock);
  } catch (...) {
  }
  return CURL_SOCKOPT_OK;
}

int close_socket(void* clientp, curl_socket_t sock) noexcept {
  static_cast<socket_counts*>(clientp)->erase(sock);
  return close(sock);
}

std::string stall_text(long seconds) {
  return "Transfer stalled: no byte sent or received for " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds");
}

void set_method(option_chain& set, const chttp_request& request) {
  const bool has_body = !request.data.empty();
  switch (request.type) {
    case chttp_get:
      set(CURLOPT_FOLLOWLOCATION, 1L);
      break;
    case chttp_post:
      set(CURLOPT_POST, 1L);
      break;
    case chttp_put:
      set(CURLOPT_CUSTOMREQUEST, "PUT");
      break;
    case chttp_delete:
      set(CURLOPT_CUSTOMREQUEST, "DELETE")(CURLOPT_FOLLOWLOCATION, 1L);
      break;
  }
  if ((request.type == chttp_post || request.type == chttp_put) && has_body) {
    set(CURLOPT_POSTFIELDS, request.data.data())(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.data.size()));
  }
}

}  // namespace

// Ends a transfer in which no byte moved for `seconds`. libcurl calls on_progress whenever
// bytes move and about once a second while none do, in the TLS handshake too; its own
// low-speed check would cut a slow transfer that keeps moving, since it takes an average.
struct chttp_client::stall_watch {
  using clock = std::chrono::steady_clock;

  stall_watch(CURL* handle, socket_counts& sockets, long seconds)
      : handle_(handle), sockets_(sockets), seconds_(seconds) {}

  static int on_progress(void* clientp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
    stall_watch& watch = *static_cast<stall_watch*>(clientp);
    const clock::time_point now = clock::now();
    if (watch.moved(dlnow, ulnow)) {
      watch.moved_at_ = now;
    } else if (std::chrono::duration_cast<std::chrono::seconds>(now - watch.moved_at_).count() >= watch.seconds_) {
      watch.stalled = true;
      return 1;
    }
    return 0;
  }

  bool stalled = false;

 private:
  // Whether a count changed since the last call: body bytes in and out, header bytes in and
  // out, and the bytes on each socket of the handle.
  bool moved(curl_off_t dlnow, curl_off_t ulnow) {
    long header_in = 0;
    long header_out = 0;
    curl_easy_getinfo(handle_, CURLINFO_HEADER_SIZE, &header_in);
    curl_easy_getinfo(handle_, CURLINFO_REQUEST_SIZE, &header_out);
    const curl_off_t counts[] = {dlnow, ulnow, header_in, header_out};
    bool changed = !std::equal(std::begin(counts), std::end(counts), std::begin(counts_));
    std::copy(std::begin(counts), std::end(counts), std::begin(counts_));
    for (auto& socket : sockets_) {
      const unsigned long long bytes = tcp_bytes(socket.first);
      changed |= bytes != socket.second;
      socket.second = bytes;
    }
    return changed;
  }

  CURL* handle_;
  socket_counts& sockets_;
  long seconds_;
  clock::time_point moved_at_ = clock::now();
  curl_off_t counts_[4] = {};
};

chttp_request::chttp_request(chttp_type type) : type(type) {}

chttp_response::chttp_response() : rescode(0) {}

bool chttp_response::is_successed() const { return rescode == 200; }

chttp_client::chttp_client()
    : verbose(0), timeout_read(0), timeout_connect(0), keep_alive(0), keep_idle(0), keep_intvl(0), timeout_stall(0) {
  // Once per process, at the first client; never undone.
  static const CURLcode ci = curl_global_init(CURL_GLOBAL_ALL);
  (void)ci;
}

chttp_client::~chttp_client() = default;

const std::string& chttp_client::get_last_error() const { return error; }

int chttp_client::perform(const chttp_request& request, chttp_response& response) {
  char errbuf[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_FAILED_INIT;
  bool stalled = false;
  if (!pcurl) pcurl.reset(curl_easy_init());
  if (pcurl) {
    slist_ptr header_list;
    stall_watch watch(pcurl.get(), sockets, timeout_stall);
    rc = transfer(request, response, errbuf, header_list, watch);
    end_transfer();
    stalled = watch.stalled && rc == CURLE_ABORTED_BY_CALLBACK;
  }
  if (stalled) {
    rc = CURLE_OPERATION_TIMEDOUT;
    error = stall_text(timeout_stall);
    return rc;
  }
  error = errbuf;
  // Some failures leave the buffer empty (a URL that libcurl refuses among them).
  if (rc != CURLE_OK && error.empty()) error = curl_easy_strerror(rc);
  return rc;
}

CURLcode chttp_client::transfer(const chttp_request& request, chttp_response& response, char* errbuf,
                                slist_ptr& header_list, stall_watch& watch) {
  option_chain set(pcurl.get());
  set(CURLOPT_ERRORBUFFER, errbuf);
  if (timeout_read != 0) set(CURLOPT_TIMEOUT_MS, timeout_read);
  if (timeout_connect != 0) set(CURLOPT_CONNECTTIMEOUT, timeout_connect);
  // A negative limit is refused, as libcurl refuses its own.
  if (timeout_stall < 0) return CURLE_BAD_FUNCTION_ARGUMENT;
  if (timeout_stall > 0) {
    const curl_xferinfo_callback progress = stall_watch::on_progress;
    const curl_sockopt_callback opened = note_socket;
    const curl_closesocket_callback closed = close_socket;
    set(CURLOPT_NOPROGRESS, 0L)(CURLOPT_XFERINFOFUNCTION, progress)(CURLOPT_XFERINFODATA, static_cast<void*>(&watch));
    set(CURLOPT_SOCKOPTFUNCTION, opened)(CURLOPT_SOCKOPTDATA, static_cast<void*>(&sockets));
    set(CURLOPT_CLOSESOCKETFUNCTION, closed)(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&sockets));
  }
  set(CURLOPT_NOSIGNAL, 1L);
  // The server check stays on in every build.
  set(CURLOPT_SSL_VERIFYPEER, 1L)(CURLOPT_SSL_VERIFYHOST, 2L);
  // No TLS session cache: every connection makes its full handshake. libcurl 7.88's
  // callback that stores a session frees memory twice when its own copy fails, under
  // memory exhaustion while an answer is read.
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // A CA file given is the only trust: libcurl's built-in CA directory is cleared too.
  if (!ca_path.empty()) set(CURLOPT_CAINFO, ca_path.c_str())(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  if (!cookie_file.empty()) set(CURLOPT_COOKIEFILE, cookie_file.c_str())(CURLOPT_COOKIEJAR, cookie_file.c_str());
  // Always set: the empty text switches off every proxy, also one named by the environment.
  set(CURLOPT_VERBOSE, verbose)(CURLOPT_PROXY, proxy.c_str());
  // A proxy set carries every request: libcurl reads no_proxy unless it has a list of its own.
  if (!proxy.empty()) set(CURLOPT_NOPROXY, "");
  if (keep_alive != 0)
    set(CURLOPT_TCP_KEEPALIVE, 1L)(CURLOPT_TCP_KEEPIDLE, keep_idle)(CURLOPT_TCP_KEEPINTVL, keep_intvl);
  if (set.rc() != CURLE_OK) return set.rc();

  const CURLcode listed = build_header_list(request.headers, header_list);
  if (listed != CURLE_OK) return listed;
  if (header_list) set(CURLOPT_HTTPHEADER, header_list.get());
  set(CURLOPT_URL, request.url.c_str());
  const curl_write_callback write_func = curl_write_func;
  set(CURLOPT_HEADERFUNCTION, write_func)(CURLOPT_HEADERDATA, static_cast<void*>(&response.headers));
  set(CURLOPT_WRITEFUNCTION, write_func)(CURLOPT_WRITEDATA, static_cast<void*>(&response.data));
  set_method(set, request);
  if (set.rc() != CURLE_OK) return set.rc();

  CURLcode rc = curl_easy_perform(pcurl.get());
  if (rc == CURLE_OK) rc = curl_easy_getinfo(pcurl.get(), CURLINFO_RESPONSE_CODE, &response.rescode);
  return rc;
}

void chttp_client::end_transfer() {
  if (keep_alive == 0) {
    pcurl.reset();
    return;
  }
  // A kept handle forgets every option of this request (header list, body, method, error
  // buffer, response targets), so that nothing of it leaks into the next one or points at
  // freed memory; its open connection, DNS cache and cookies stay.
  if (!cookie_file.empty()) curl_easy_setopt(pcurl.get(), CURLOPT_COOKIELIST, "FLUSH");
  curl_easy_reset(pcurl.get());
}
