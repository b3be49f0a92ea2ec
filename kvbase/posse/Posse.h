#pragma once
// One owner for a handle of a C library: a unique_ptr whose deleter is the library's own free
// function, so that no handle needs a deleter struct of its own.
//
//   TPosse<CURL, &curl_easy_cleanup> curl(curl_easy_init());
//
// Like any unique_ptr, it never calls `Liberar` with a null pointer and cannot be copied.

#include <memory>

template <auto Liberar>
struct TLiberar {
  template <class T>
  void operator()(T* p) const noexcept {
    Liberar(p);
  }
};

template <class T, auto Liberar>
using TPosse = std::unique_ptr<T, TLiberar<Liberar>>;
