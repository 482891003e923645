#pragma once
// Swift's CancellationError: what a cancellable wait throws when the task
// it runs in was cancelled.

#include <exception>

namespace zv::plataforma {

class ErrorDeCancelacion : public std::exception {
 public:
  const char* what() const noexcept override { return "La operación se canceló."; }
};

}  // namespace zv::plataforma
