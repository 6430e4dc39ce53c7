// GoogleTest's own customization point, found before the stub that Debian's
// googletest sources ship when tests/nkf32 builds them with mingw-w64.
//
// mingw-w64's win32-thread libstdc++ (GCC 12) has no std::mutex or
// std::condition_variable, the parts of GoogleTest's Notification; this one
// is an atomic flag.  Only GoogleTest's own thread helpers wait on it.
#ifndef QUILLET_GTEST_CUSTOM_PORT_H
#define QUILLET_GTEST_CUSTOM_PORT_H

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing

#endif  // QUILLET_GTEST_CUSTOM_PORT_H
