/*
 * Checks how refresh_options_from_environment reads the service URL and CA-file variables. Unset
 * and empty values both give the default base URL and an empty CA file. ScopedVariable sets each
 * variable for one loop pass and puts the earlier value back, so cases do not leak into each other
 * or into other tests.
 */
#include "app/environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Sets or clears one variable for the scope, then puts back what was there.
class ScopedVariable {
 public:
  // The old value is saved before any change. A null value unsets the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      saved_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted so the restore runs exactly once.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Environment, TheElementServiceAndItsCertificateAuthorities) {
  struct Case {
    const char* url;  // nullptr: unset
    const char* ca;
    std::string base_url;
    std::string ca_file;
  };
  const Case cases[] = {
      {nullptr, nullptr, "https://celestrak.org", ""},
      {"", "", "https://celestrak.org", ""},
      {"https://mirror.example:8443/gp/", nullptr, "https://mirror.example:8443/gp/", ""},
      {"http://127.0.0.1:8080", "/etc/tarnwick/ca.pem", "http://127.0.0.1:8080",
       "/etc/tarnwick/ca.pem"},
  };
  for (const auto& c : cases) {
    // These are declared inside the loop, so they are restored at the end of each pass, before the
    // next case sets its own values.
    const ScopedVariable url("TARNWICK_CELESTRAK_URL", c.url);
    const ScopedVariable ca("TARNWICK_CA_FILE", c.ca);
    const RefreshOptions options = refresh_options_from_environment();
    EXPECT_EQ(options.base_url, c.base_url) << (c.url ? c.url : "(unset)");
    EXPECT_EQ(options.ca_file, c.ca_file) << (c.ca ? c.ca : "(unset)");
    // The environment never changes the timeout; it stays at the default.
    EXPECT_EQ(options.request_timeout, RefreshOptions{}.request_timeout);
  }
}

}  // namespace
}  // namespace tarnwick
