// Who reaches the display and how: slow clients cannot starve it, a password
// file locks every path, a certificate serves it over HTTPS, and a wildcard
// address is announced as addresses one can open.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MetricsToken.h"
#include "WebDisplay.h"
#include "digest_client.h"
#include "http_client.h"
#include "http_crowd.h"
#include "web_tree.h"

namespace {

namespace fs = std::filesystem;
using kivo::web::WebDisplay;

int port_of(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

int connect_to(int port, const char* from = "127.0.0.1") { return connect_from(from, port); }

// Whether a whole answer to GET /status.json comes within `deadline_ms`.
bool status_answered_within(int port, int deadline_ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  const int fd = connect_to(port);
  if (fd < 0) return false;
  const std::string request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  bool closed = send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size());
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) closed = true;
    else answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return closed && answer.starts_with("HTTP/1.1 200") && answer.find("\"version\"") != std::string::npos;
}

// Clients of one address that send their request one byte a second, and
// connect again when dropped.
class TricklingClients {
 public:
  TricklingClients(int port, int count, std::chrono::seconds duration, const char* from)
      : thread_([this, port, count, duration, from] { run(port, count, duration, from); }) {}
  ~TricklingClients() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(int port, int count, std::chrono::seconds duration, const char* from) {
    const std::string request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'x');
    std::vector<int> sockets(count, -1);
    std::vector<std::size_t> sent(count, 0);
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < count; ++i) {
        if (sockets[i] < 0) {
          sockets[i] = connect_to(port, from);
          sent[i] = 0;
        }
        if (sockets[i] >= 0 && send(sockets[i], request.data() + sent[i] % request.size(), 1, MSG_NOSIGNAL) != 1) {
          close(sockets[i]);
          sockets[i] = -1;
        }
        ++sent[i];
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (int fd : sockets)
      if (fd >= 0) close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DisplayAccess : public ::testing::Test {
 protected:
  // Starts the display on a free port of `bind` with `access`; returns the port.
  int start(const kivo::web::Access& access = {}, const std::string& bind = "127.0.0.1") {
    display = std::make_unique<WebDisplay>(bind, 0, tree.root().string());
    display->set_access(access);
    std::string error;
    EXPECT_TRUE(display->start(error)) << error;
    return port_of(display->address());
  }

  TestWebTree tree;
  std::unique_ptr<WebDisplay> display;
};

// More slow clients of one address than there are workers: the address gets
// its share of connections, each of which must send its request in time, and
// the other addresses are answered.
TEST_F(DisplayAccess, TricklingClientsOfOneAddressLeaveTheOthersAnswered) {
  const int port = start();
  const TricklingClients crowd(port, 150, std::chrono::seconds(9), "127.0.0.2");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int probes = 0, answered = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(7); std::chrono::steady_clock::now() < end;) {
    ++probes;
    answered += status_answered_within(port, 1000) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(answered, probes) << "each probe is answered within a second while 150 clients of another address trickle";
}

// Whatever comes in the reply to a connection that sends `sent`, once the
// server closes it (empty when it is still open after ten seconds).
std::string reply_to_silence(int fd, const std::string& sent) {
  if (!sent.empty()) send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
  std::string reply;
  pollfd readable{fd, POLLIN, 0};
  while (poll(&readable, 1, 10000) == 1) {
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return reply.empty() ? "closed" : reply;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

// Connections that send nothing, or half a request, are answered 408 and
// closed; those of one address beyond its share are answered 503 at once.
TEST_F(DisplayAccess, ConnectionsAreBoundedPerAddressAndMustSendTheirRequest) {
  const int port = start();
  std::vector<int> idle;
  for (int i = 0; i < kivo::web::ConnectionGate::kConnectionsPerAddress; ++i) idle.push_back(connect_to(port, "127.0.0.3"));
  const int excess = connect_to(port, "127.0.0.3");
  const std::string refused = reply_to_silence(excess, "");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_NE(refused.find("too many connections from this address at once"), std::string::npos) << refused;
  EXPECT_EQ(http_request(port, "GET", "/status.json").status, 200) << "another address is answered";
  const std::string timed_out = reply_to_silence(idle.front(), "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(timed_out.starts_with("HTTP/1.1 408 ")) << timed_out;
  for (std::size_t i = 1; i < idle.size(); ++i) {
    const std::string reply = reply_to_silence(idle[i], "");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << "sent nothing: " << reply;
  }
  for (int fd : idle) close(fd);
  close(excess);
  const int again = connect_to(port, "127.0.0.3");
  EXPECT_TRUE(reply_to_silence(again, "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").starts_with("HTTP/1.1 200 "))
      << "the address is answered again once its connections are gone";
  close(again);
}

// The time a connection has to send its request does not limit the time it
// may take to read the answer: a slow reader gets all of a large canvas.
TEST_F(DisplayAccess, ASlowReaderGetsTheWholeAnswer) {
  const int port = start();
  const std::string canvas(std::size_t{12} << 20, 'c');  // more than the socket buffers hold
  display->publish_text(canvas, 1, 1);
  const int fd = connect_to(port);
  const int small = 1 << 16;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET /canvas.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[1 << 16];
  std::size_t paused_at = 0;
  for (ssize_t got = 0; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
    if (answer.size() - paused_at < (std::size_t{1} << 20)) continue;
    paused_at = answer.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  close(fd);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 100);
  EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, canvas.size()) << "read over about four seconds";
}

// The status line an answer on `fd` begins with, when it has come; empty
// while none has.
std::string status_line_so_far(int fd, std::string& seen) {
  char bytes[16];
  pollfd readable{fd, POLLIN, 0};
  while (seen.size() < 12 && poll(&readable, 1, 0) == 1) {
    const ssize_t n = recv(fd, bytes, 12 - seen.size(), 0);
    if (n <= 0) break;
    seen.append(bytes, static_cast<std::size_t>(n));
  }
  return seen.size() >= 12 ? seen.substr(0, 12) : "";
}

// Clients that ask for a large canvas and never read it hold their requests
// open: one address gets a bounded share of the workers, the rest is refused
// with 503 until they are done. More clients than the share ask at once, so
// that some are refused however slowly the workers take the others up.
TEST_F(DisplayAccess, OneAddressIsAnsweredABoundedNumberOfRequestsAtOnce) {
  const int port = start();
  display->publish_text(std::string(std::size_t{48} << 20, ' '), 1, 1);
  constexpr int kReaders = 24;  // the share is 16
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    const int fd = connect_to(port);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /canvas.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    readers.push_back(fd);
  }
  // Generous: under the sanitizers the workers take seconds to start.
  constexpr int kAttempts = 600;
  std::vector<std::string> seen(kReaders);
  int answered = 0, refused = 0;
  for (int attempt = 0; attempt < kAttempts && answered + refused < kReaders; ++attempt) {
    answered = refused = 0;
    for (int i = 0; i < kReaders; ++i) {
      const std::string status = status_line_so_far(readers[i], seen[i]);
      answered += status == "HTTP/1.1 200" ? 1 : 0;
      refused += status == "HTTP/1.1 503" ? 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(refused, 0) << "more than sixteen requests of one address at once";
  EXPECT_LE(answered, 16) << refused << " refused";
  for (int fd : readers) close(fd);
  bool answered_again = false;
  for (int attempt = 0; attempt < kAttempts && !answered_again; ++attempt) {
    answered_again = http_request(port, "GET", "/status.json").status == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(answered_again) << "answered again once those requests are done";
}

std::string read_text(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kivo-access-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& text) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST_F(DisplayAccess, PasswordFileLocksEveryPath) {
  Scratch scratch;
  const std::string passwords =
      scratch.file("users.htdigest", "# operators\noperator:kivo:" + md5("operator:kivo:secret") + "\n");
  kivo::web::Access access;
  ASSERT_EQ(kivo::web::read_password_realm(passwords, access.realm), "");
  EXPECT_EQ(access.realm, "kivo");
  access.password_file = passwords;
  const int port = start(access);
  for (const std::string path : {"/", "/status.json", "/jsroot/modules/main.mjs", "/h.json"}) {
    const HttpResponse refused = http_request(port, "GET", path);
    EXPECT_EQ(refused.status, 401) << path;
    EXPECT_TRUE(refused.header("www-authenticate").starts_with("Digest ")) << path;
    EXPECT_EQ(refused.body.find("KIVO"), std::string::npos);
    const std::string challenge = refused.header("www-authenticate");
    EXPECT_EQ(http_request(port, "GET", path, digest_answer(challenge, "operator", "wrong", path)).status, 401);
    EXPECT_EQ(http_request(port, "GET", path, digest_answer(challenge, "operator", "secret", path)).status, 200);
  }
  const HttpResponse preflight = http_request(port, "OPTIONS", "/status.json",
                                              "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: GET\r\n");
  EXPECT_EQ(preflight.status, 401) << "a preflight needs the password too";
  const HttpResponse page = http_request(port, "GET", "/", digest_answer(http_request(port, "GET", "/").header("www-authenticate"), "operator", "secret", "/"));
  EXPECT_EQ(page.body, TestWebTree::kIndex);
}

// The password file is read at each request: put a named pipe in its place
// and each request is refused at once (opening it would wait for a writer),
// until a file is back.
TEST_F(DisplayAccess, APasswordFileReplacedByAPipeRefusesAtOnce) {
  Scratch scratch;
  const std::string entry = "operator:kivo:" + md5("operator:kivo:secret") + "\n";
  const std::string passwords = scratch.file("users.htdigest", entry);
  kivo::web::Access access;
  ASSERT_EQ(kivo::web::read_password_realm(passwords, access.realm), "");
  access.password_file = passwords;
  const int port = start(access);
  const auto answered = [port] {
    const std::string challenge = http_request(port, "GET", "/status.json").header("www-authenticate");
    return http_request(port, "GET", "/status.json", digest_answer(challenge, "operator", "secret", "/status.json"))
        .status;
  };
  ASSERT_EQ(answered(), 200);
  fs::remove(passwords);
  ASSERT_EQ(::mkfifo(passwords.c_str(), 0600), 0);
  EXPECT_EQ(answered(), 401);
  EXPECT_EQ(answered(), 401);
  std::string realm;
  EXPECT_EQ(kivo::web::read_password_realm(passwords, realm), passwords + ": cannot be read: is a named pipe");
  fs::remove(passwords);
  std::ofstream(passwords) << entry;
  EXPECT_EQ(answered(), 200);
}

// Prometheus cannot answer a digest challenge: the metrics token opens
// /metrics, and nothing else, beside the password.
TEST_F(DisplayAccess, MetricsTokenOpensMetricsAloneBesideThePassword) {
  Scratch scratch;
  kivo::web::Access access;
  access.password_file = scratch.file("users.htdigest", "operator:kivo:" + md5("operator:kivo:secret") + "\n");
  access.realm = "kivo";
  access.metrics_token = "t0ken-for-prometheus";
  const int port = start(access);
  const std::string bearer = "Authorization: Bearer t0ken-for-prometheus\r\n";
  const HttpResponse refused = http_request(port, "GET", "/metrics");
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(refused.header("www-authenticate").starts_with("Digest ")) << "the password still opens it";
  const HttpResponse served = http_request(port, "GET", "/metrics", bearer);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(served.body.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos) << served.body;
  EXPECT_EQ(http_request(port, "GET", "/metrics", "Authorization: bearer t0ken-for-prometheus\r\n").status, 200)
      << "the scheme is case-insensitive";
  for (const std::string wrong : {"Bearer t0ken-for-prometheu", "Bearer t0ken-for-prometheus2", "Bearer ",
                                  "Basic dDBrZW4tZm9yLXByb21ldGhldXM=", "t0ken-for-prometheus"})
    EXPECT_EQ(http_request(port, "GET", "/metrics", "Authorization: " + wrong + "\r\n").status, 401) << wrong;
  for (const std::string path : {"/", "/status.json", "/metrics/", "/metrics.json"})
    EXPECT_EQ(http_request(port, "GET", path, bearer).status, 401) << path << ": the token opens /metrics alone";
  const std::string challenge = refused.header("www-authenticate");
  EXPECT_EQ(http_request(port, "GET", "/metrics", digest_answer(challenge, "operator", "secret", "/metrics")).status, 200);
}

TEST_F(DisplayAccess, MetricsTokenWithoutPasswordLocksMetricsOnly) {
  kivo::web::Access access;
  access.metrics_token = "t0ken";
  const int port = start(access);
  EXPECT_EQ(http_request(port, "GET", "/status.json").status, 200);
  EXPECT_EQ(http_request(port, "GET", "/").status, 200);
  const HttpResponse refused = http_request(port, "GET", "/metrics");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("www-authenticate"), "Bearer realm=\"kivo metrics\"");
  EXPECT_EQ(http_request(port, "GET", "/metrics", "Authorization: Bearer wrong\r\n").status, 401);
  EXPECT_EQ(http_request(port, "GET", "/metrics", "Authorization: Bearer t0ken\r\n").status, 200);
  EXPECT_EQ(http_request(port, "HEAD", "/metrics", "Authorization: Bearer t0ken\r\n").body, "");
}

TEST_F(DisplayAccess, MetricsTokenFilesThatCannotServeAreNamed) {
  Scratch scratch;
  std::string token;
  const auto problem = [&](const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = scratch.file(name, text);
    chmod(path.c_str(), mode);
    token.clear();
    return kivo::web::read_metrics_token(path, token);
  };
  EXPECT_EQ(problem("good", "abc123\r\n", 0600), "");
  EXPECT_EQ(token, "abc123");
  EXPECT_EQ(problem("owner-only", "abc123", 0400), "");
  EXPECT_EQ(problem("world", "abc123\n", 0604),
            scratch.path("world") + ": other users may read or change it (mode 0604); make it private: chmod 600 " +
                scratch.path("world"));
  EXPECT_NE(problem("group", "abc123\n", 0640).find("(mode 0640)"), std::string::npos);
  EXPECT_NE(problem("empty", "\n", 0600).find(": empty; put the token on its first line"), std::string::npos);
  EXPECT_NE(problem("two", "abc 123\n", 0600).find("one line of visible characters"), std::string::npos);
  EXPECT_NE(problem("lines", "abc\n123\n", 0600).find("one line of visible characters"), std::string::npos);
  EXPECT_EQ(token, "");
  EXPECT_NE(kivo::web::read_metrics_token(scratch.path("none"), token).find(": cannot be read"), std::string::npos);
  EXPECT_EQ(kivo::web::read_metrics_token(scratch.path(""), token), scratch.path("") + ": not a regular file");
}

// An answer overheard on the network is good for its own request once: not
// for another target, not again, not with another nonce.
TEST_F(DisplayAccess, OverheardAnswersCannotBeReplayedOrMoved) {
  Scratch scratch;
  kivo::web::Access access{scratch.file("users", "operator:kivo:" + md5("operator:kivo:secret") + "\n"), "kivo", "", ""};
  const int port = start(access);
  const std::string challenge = http_request(port, "GET", "/status.json").header("www-authenticate");
  EXPECT_EQ(parameter(challenge, "qop"), "auth");
  const std::string answer = digest_answer(challenge, "operator", "secret", "/status.json");
  EXPECT_EQ(http_request(port, "GET", "/status.json", answer).status, 200);
  const HttpResponse replayed = http_request(port, "GET", "/status.json", answer);
  EXPECT_EQ(replayed.status, 401) << "the same nonce count again";
  EXPECT_NE(replayed.header("www-authenticate").find("stale=true"), std::string::npos)
      << "a browser asks again with a new nonce without asking the user";
  const HttpResponse moved = http_request(port, "GET", "/canvas.json", digest_answer(challenge, "operator", "secret", "/status.json", "00000002"));
  EXPECT_EQ(moved.status, 401) << "an answer for another target";
  EXPECT_EQ(moved.header("www-authenticate").find("stale=true"), std::string::npos);
  EXPECT_EQ(http_request(port, "GET", "/quality.json?parts=reference",
                         digest_answer(challenge, "operator", "secret", "/quality.json?parts=trends", "00000003")).status,
            401) << "an answer for another query";
  std::string altered = digest_answer(challenge, "operator", "secret", "/status.json", "00000004");
  const std::string nonce = parameter(challenge, "nonce");
  std::string next_nonce = nonce;
  next_nonce.back() = next_nonce.back() == '0' ? '1' : '0';
  altered.replace(altered.find(nonce), nonce.size(), next_nonce);
  EXPECT_EQ(http_request(port, "GET", "/status.json", altered).status, 401) << "another nonce, the answer kept";
  EXPECT_EQ(http_request(port, "GET", "/status.json", digest_answer(challenge, "operator", "secret", "/status.json", "00000007")).status, 200);
  EXPECT_EQ(http_request(port, "GET", "/status.json", digest_answer(challenge, "operator", "secret", "/status.json", "00000006")).status, 200)
      << "parallel requests may bring their counts out of order";
  EXPECT_EQ(http_request(port, "GET", "/status.json", digest_answer(challenge, "operator", "secret", "/status.json", "00000006")).status, 401);
}

// Nonces expire: a right answer with an old nonce is told to ask again.
TEST(DigestAuthTest, NoncesExpireAndAreForgottenOldestFirst) {
  Scratch scratch;
  kivo::web::DigestAuth digest(scratch.file("users", "operator:kivo:" + md5("operator:kivo:secret") + "\n"), "kivo");
  using Verdict = kivo::web::DigestAuth::Verdict;
  const auto t0 = kivo::web::DigestAuth::Clock::now();
  const auto check = [&](const std::string& challenge, const std::string& nc, auto now) {
    std::string header = digest_answer(challenge, "operator", "secret", "/", nc);
    header = header.substr(std::string("Authorization: ").size(), header.size() - 2 - std::string("Authorization: ").size());
    return digest.check(header.c_str(), "GET", "/", nullptr, now);
  };
  const std::string first = digest.challenge(false, t0);
  EXPECT_EQ(check(first, "00000001", t0 + std::chrono::minutes(4)), Verdict::granted);
  EXPECT_EQ(check(first, "00000002", t0 + kivo::web::DigestAuth::kNonceLifetime), Verdict::stale);
  EXPECT_EQ(check(first, "00000003", t0), Verdict::stale) << "forgotten once expired";
  const std::string second = digest.challenge(false, t0);
  for (std::size_t i = 0; i < kivo::web::DigestAuth::kMaxNonces; ++i) digest.challenge(false, t0);
  EXPECT_EQ(check(second, "00000001", t0), Verdict::stale) << "the oldest of too many is forgotten";
  EXPECT_EQ(digest.check(nullptr, "GET", "/", nullptr, t0), Verdict::refused);
  EXPECT_EQ(digest.check("Basic b3BlcmF0b3I6c2VjcmV0", "GET", "/", nullptr, t0), Verdict::refused);
}

TEST_F(DisplayAccess, PasswordFilesThatCannotServeAreNamed) {
  Scratch scratch;
  std::string realm;
  EXPECT_EQ(kivo::web::read_password_realm(scratch.path("none"), realm), scratch.path("none") + ": cannot be read: No such file or directory");
  const std::string plain = scratch.file("plain", "operator:secret\n");
  EXPECT_EQ(kivo::web::read_password_realm(plain, realm),
            plain + ": line 1 is not 'user:realm:HA1' as htdigest writes it");
  const std::string two = scratch.file("two", "a:kivo:" + md5("x") + "\nb:other:" + md5("y") + "\n");
  EXPECT_EQ(kivo::web::read_password_realm(two, realm), two + ": line 2 has realm 'other', others 'kivo'; use one realm");
  const std::string empty = scratch.file("empty", "# nobody yet\n");
  EXPECT_NE(kivo::web::read_password_realm(empty, realm).find(": no user in it"), std::string::npos);
}

// GET /status.json over HTTPS with civetweb's own client; the status, 0 when
// no TLS connection could be made.
int https_status(int port, std::string& body) {
  char error[256] = "";
  mg_connection* connection = mg_connect_client("127.0.0.1", port, 1, error, sizeof error);
  if (!connection) return 0;
  mg_printf(connection, "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  int status = 0;
  if (mg_get_response(connection, error, sizeof error, 10000) >= 0) {
    status = mg_get_response_info(connection)->status_code;
    char buffer[4096];
    int got = 0;
    while ((got = mg_read(connection, buffer, sizeof buffer)) > 0) body.append(buffer, static_cast<std::size_t>(got));
  }
  mg_close_connection(connection);
  return status;
}

// Whether a TLS handshake with the display succeeds for a client offering
// only `ciphers` of TLS 1.2 (or TLS 1.3 with its default suites when null).
bool handshake(int port, const char* ciphers) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (ciphers) {
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, ciphers);
  } else {
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  }
  SSL* ssl = SSL_new(context);
  const int fd = connect_to(port);
  SSL_set_fd(ssl, fd);
  const bool done = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  return done;
}

TEST_F(DisplayAccess, CertificateServesTheDisplayOverHttps) {
  Scratch scratch;
  const std::string key = scratch.path("key.pem"), certificate = scratch.path("certificate.pem");
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + key +
                              "' -out '" + certificate + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl (the command) makes the test certificate";
  std::ofstream(certificate, std::ios::app) << std::ifstream(key).rdbuf();
  ASSERT_EQ(kivo::web::certificate_problem(certificate), "");
  EXPECT_NE(kivo::web::certificate_problem(key).find("no certificate in it"), std::string::npos);

  const int port = start({"", "", certificate, ""});
  EXPECT_TRUE(display->address().starts_with("https://127.0.0.1:")) << display->address();
  std::string body;
  EXPECT_EQ(https_status(port, body), 200);
  EXPECT_EQ(body, R"({"version":0,"run":0,"events":0,"activity":null})");
  const HttpResponse plain = http_request(port, "GET", "/status.json");
  EXPECT_EQ(plain.status, 400) << "no plain HTTP on the HTTPS port";
  EXPECT_EQ(plain.body, "this display is served over HTTPS only: open it with https://\n");

  EXPECT_TRUE(handshake(port, "ECDHE-RSA-AES128-GCM-SHA256"));
  EXPECT_TRUE(handshake(port, "ECDHE-RSA-CHACHA20-POLY1305"));
  EXPECT_TRUE(handshake(port, nullptr)) << "TLS 1.3";
  for (const char* weak : {"AES128-SHA", "AES256-SHA256", "AES128-GCM-SHA256", "ECDHE-RSA-AES128-SHA",
                           "ECDHE-RSA-AES256-SHA384", "DHE-RSA-AES128-GCM-SHA256"})
    EXPECT_FALSE(handshake(port, weak)) << weak << ": no forward secrecy, or no authenticated encryption";
}

// A certificate that cannot serve is named before anything starts: a key of
// another certificate, a key with a pass phrase (which would be asked for on
// the terminal), a key that does not decode.
TEST(CertificateTest, KeysThatCannotServeAreNamed) {
  Scratch scratch;
  const std::string key = scratch.path("key.pem"), certificate = scratch.path("certificate.pem");
  const std::string other = scratch.path("other.pem"), locked = scratch.path("locked.pem");
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                           "/CN=localhost -keyout '" + key + "' -out '" + certificate + "' 2>/dev/null && "
                           "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out '" + other +
                           "' && openssl pkey -in '" + key + "' -aes256 -passout pass:secret -out '" + locked + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl (the command) makes the test keys";
  const std::string cert_text = read_text(certificate);
  const std::string mismatched = scratch.file("mismatched.pem", cert_text + read_text(other));
  EXPECT_EQ(kivo::web::certificate_problem(mismatched), mismatched + ": the private key does not belong to the certificate");
  const std::string encrypted = scratch.file("encrypted.pem", cert_text + read_text(locked));
  EXPECT_TRUE(kivo::web::certificate_problem(encrypted).starts_with(
      encrypted + ": the private key is encrypted, and kivo cannot ask for its pass phrase"))
      << kivo::web::certificate_problem(encrypted);
  std::string broken_key = read_text(key);
  broken_key.replace(broken_key.find('\n') + 1, 10, "AAAAAAAAAA");
  const std::string broken = scratch.file("broken.pem", cert_text + broken_key);
  EXPECT_TRUE(kivo::web::certificate_problem(broken).starts_with(broken + ": the private key cannot be read ("))
      << kivo::web::certificate_problem(broken);
  EXPECT_EQ(kivo::web::certificate_problem(scratch.file("good.pem", cert_text + read_text(key))), "");
}

TEST_F(DisplayAccess, WildcardAddressIsAnnouncedAsAddressesToOpen) {
  const int port = start({}, "0.0.0.0");
  const std::vector<std::string> addresses = display->addresses();
  ASSERT_FALSE(addresses.empty());
  EXPECT_TRUE(addresses.front().starts_with("http://127.0.0.1:")) << addresses.front();
  for (const std::string& address : addresses) {
    EXPECT_EQ(address.find("0.0.0.0"), std::string::npos) << address;
    EXPECT_EQ(port_of(address), port);
  }
  EXPECT_EQ(http_request(port, "GET", "/status.json").status, 200);
  EXPECT_TRUE(kivo::web::is_loopback("127.0.0.1"));
  EXPECT_TRUE(kivo::web::is_loopback("127.3.2.1"));
  EXPECT_TRUE(kivo::web::is_loopback("::1"));
  EXPECT_FALSE(kivo::web::is_loopback("0.0.0.0"));
  EXPECT_FALSE(kivo::web::is_loopback("192.0.2.7"));
}

}  // namespace
