// The driver's messages as the library's texts: the assembly and the driver's readers print
// through the msg_ functions, whose output a thread can divert into a sink; the library keeps
// them there and hands them on as error texts and notes instead of printing them.
#pragma once
#include <cstdlib>
#include <string>

#include "assembly/messages.h"

namespace bicliques::detail {

// Diverts the calling thread's driver messages into a sink while it lives; they go to standard
// output again afterwards. Not nested: one capture per thread at a time.
class message_capture {
 public:
  message_capture() { msg_capture(&sink_); }
  ~message_capture() {
    msg_capture(nullptr);
    free(sink_.text);
  }
  message_capture(const message_capture&) = delete;
  message_capture& operator=(const message_capture&) = delete;

  // Everything captured since the last clear.
  std::string text() const { return std::string(sink_.text ? sink_.text : "", sink_.len); }
  bool empty() const { return sink_.len == 0; }
  // True when a message could not be kept for want of memory.
  bool lost() const { return sink_.lost; }
  void clear() {
    sink_.len = 0;
    sink_.lost = false;
  }

 private:
  msg_sink sink_{nullptr, 0, 0, false};
};

// text without its last line end: a message as an error text.
inline std::string without_line_end(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What the driver prints for say(), without its line end.
template <class F> std::string driver_message(F say) {
  message_capture capture;
  say();
  return without_line_end(capture.text());
}

}  // namespace bicliques::detail
