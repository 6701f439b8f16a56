// Small synchronous HTTP client over libcurl's easy interface.
//
// Fill a chttp_request, make a chttp_client, set the members it needs and call perform,
// which runs one transfer and fills a chttp_response. The server's certificate and host
// name are always verified. A client and its request and response belong to one thread
// at a time; the request must stay unchanged while perform runs (libcurl reads the body
// from the request's own storage).
#ifndef ZELKORA_CLI_CHTTP_H
#define ZELKORA_CLI_CHTTP_H

#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>

// Any other value sets no method option: libcurl's default, GET without redirects.
enum chttp_type : int {
  chttp_get = 0,     // GET; redirects are followed
  chttp_post = 1,    // POST with the data as body
  chttp_put = 2,     // PUT with the data as body
  chttp_delete = 3,  // DELETE; redirects are followed
};

struct chttp_request {
  explicit chttp_request(chttp_type type);

  chttp_type type;
  std::string url;
  std::map<std::string, std::string> headers;  // one value per name, sent in byte order of the names
  std::string data;                            // the body; any bytes
};

struct chttp_response {
  chttp_response();

  // True exactly for status 200.
  bool is_successed() const;

  long rescode;         // status of the last response; 0 until a transfer succeeds
  std::string headers;  // every header line as received, status lines and line ends included
  std::string data;     // the body as received
};

class chttp_client {
 public:
  chttp_client();
  virtual ~chttp_client();
  chttp_client(const chttp_client&) = delete;
  chttp_client& operator=(const chttp_client&) = delete;

  // Runs one transfer; returns 0 or libcurl's CURLcode. An HTTP error status is no
  // failure: it comes back in response.rescode. Header and body bytes are appended. A
  // transfer that moves no byte for timeout_stall seconds ends with CURLE_OPERATION_TIMEDOUT,
  // and get_last_error() names the seconds.
  int perform(const chttp_request& request, chttp_response& response);

  // libcurl's description of what went wrong in the last perform: its error buffer, or
  // the text of the result code where the buffer stays empty; empty when nothing failed.
  const std::string& get_last_error() const;

  std::string ca_path;      // CA certificate file, then the only trust; empty: libcurl's default CA store
  std::string cookie_file;  // cookies read from and written back to it; empty: none
  std::string proxy;        // every request goes through it; empty: none; either way whatever the environment names
  long verbose;             // non-zero: libcurl's own trace on standard error
  long timeout_read;        // limit of the whole transfer in milliseconds; 0: none
  long timeout_connect;     // limit of the connection phase in seconds; 0: none
  long keep_alive;          // non-zero: TCP keep-alive, and the handle stays open between calls
  long keep_idle;           // seconds idle before keep-alive probes
  long keep_intvl;          // seconds between keep-alive probes
  // Seconds in which no byte moves, sent or received, before the transfer ends; 0: none.
  // Counted on the TCP connection (TLS handshakes and header bytes too) where the system
  // tells, else as libcurl takes bytes in and out: header lines whole, bodies per TLS record.
  long timeout_stall;

 private:
  struct easy_cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct slist_free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  using slist_ptr = std::unique_ptr<curl_slist, slist_free>;

  struct stall_watch;

  CURLcode transfer(const chttp_request& request, chttp_response& response, char* errbuf, slist_ptr& header_list,
                    stall_watch& watch);
  void end_transfer();

  // The handle's open sockets, noted as libcurl opens and closes them while a stall limit
  // is set (libcurl 7.88 names no socket while a transfer runs), each with its byte count
  // last seen. Declared before the handle, whose cleanup closes its sockets through it.
  std::map<curl_socket_t, unsigned long long> sockets;
  std::unique_ptr<CURL, easy_cleanup> pcurl;  // made by the first perform, owned alone
  std::string error;
};

#endif
