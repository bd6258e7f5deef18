// The reachability probe's requests: a GET decided at the final response's head, over HTTPS on
// every hop, on a session kept for the probe alone so that its cycles share one connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace net {

struct ProbeAnswer {
  bool answered = false;  // a final head arrived over HTTPS
  long status = 0;
  bool has_date = false;  // the first Date header, when it is short enough to be one
  std::string date;
  std::string failure;  // why no answer arrived, in words
  // The handshake failed on the certificate's validity period alone: the clock is the likelier
  // culprit than the server.
  bool certificate_time_only = false;
};

class ProbeSession {
 public:
  // With `accept_certificate_time`, a certificate failing on its validity period alone is
  // accepted (chain and host name still verified); only for reading a server's clock, and the
  // session's connections serve nothing else.
  explicit ProbeSession(bool accept_certificate_time = false);
  ~ProbeSession();
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  ProbeAnswer send(const std::string& url, std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace net
