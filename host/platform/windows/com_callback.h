#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace tolven::win {

// WebView2 reports every asynchronous result to a COM handler object with one Invoke
// method. mingw-w64's wrl has no Callback(), so this is the one small adapter: a
// reference-counted object answering the handler's interface and forwarding Invoke.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  Callback(REFIID iid, std::function<HRESULT(Args...)> invoke) : iid_(iid), invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  IID iid_;
  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> refs_{1};
};

namespace detail {
template <class Method>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  template <class Interface>
  using Type = Callback<Interface, Args...>;
};
}  // namespace detail

// One reference to a COM object, released when this goes; WebView2 takes its own when
// a handler is handed to it.
template <class Interface>
class Ref {
 public:
  explicit Ref(Interface* object) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref& operator=(Ref&&) = delete;
  operator Interface*() const { return object_; }

 private:
  Interface* object_;
};

// A handler of `Interface` (whose IID is `iid`) running `fn`, to pass straight to the
// call that registers it.
template <class Interface, class Fn>
Ref<Interface> makeHandler(REFIID iid, Fn fn) {
  using Impl = typename detail::InvokeOf<decltype(&Interface::Invoke)>::template Type<Interface>;
  return Ref<Interface>(new Impl(iid, std::move(fn)));
}

}  // namespace tolven::win
