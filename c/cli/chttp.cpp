#include "chttp.h"

namespace {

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

chttp_request::chttp_request(chttp_type type) : type(type) {}

chttp_response::chttp_response() : rescode(0) {}

bool chttp_response::is_successed() const { return rescode == 200; }

chttp_client::chttp_client()
    : verbose(0), timeout_read(0), timeout_connect(0), keep_alive(0), keep_idle(0), keep_intvl(0) {
  // Once per process, at the first client; never undone.
  static const CURLcode ci = curl_global_init(CURL_GLOBAL_ALL);
  (void)ci;
}

chttp_client::~chttp_client() = default;

const std::string& chttp_client::get_last_error() const { return error; }

int chttp_client::perform(const chttp_request& request, chttp_response& response) {
  char errbuf[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_FAILED_INIT;
  if (!pcurl) pcurl.reset(curl_easy_init());
  if (pcurl) {
    slist_ptr header_list;
    rc = transfer(request, response, errbuf, header_list);
    end_transfer();
  }
  error = errbuf;
  // Some failures leave the buffer empty (a URL that libcurl refuses among them).
  if (rc != CURLE_OK && error.empty()) error = curl_easy_strerror(rc);
  return rc;
}

CURLcode chttp_client::transfer(const chttp_request& request, chttp_response& response, char* errbuf,
                                slist_ptr& header_list) {
  option_chain set(pcurl.get());
  set(CURLOPT_ERRORBUFFER, errbuf);
  if (timeout_read != 0) set(CURLOPT_TIMEOUT_MS, timeout_read);
  if (timeout_connect != 0) set(CURLOPT_CONNECTTIMEOUT, timeout_connect);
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
