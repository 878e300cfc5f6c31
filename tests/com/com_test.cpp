// The references of the COM objects the front end and the engine make: a new object's first
// reference is taken over, not added to, and the object goes with its last one.
#include <WebView2.h>
#include <callback.h>
#include <com_object.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Microsoft::WRL::ComPtr;
using quorvex_com::Adopt;

// Tells when it is deleted.
class Probe final : public quorvex_com::Object<ICoreWebView2ExecuteScriptCompletedHandler> {
  public:
    explicit Probe(bool& deleted) : deleted_(deleted) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) override { return S_OK; }

  private:
    ~Probe() override { deleted_ = true; }
    bool& deleted_;
};

TEST(ComObjects, AnAdoptedObjectGoesWithItsLastHolder) {
    bool deleted = false;
    {
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> first = Adopt(new Probe(deleted));
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> second = first;
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(S_OK, first.As(&unknown));
        ComPtr<ICoreWebView2Settings> other;
        EXPECT_EQ(E_NOINTERFACE, first.As(&other));
        EXPECT_FALSE(other);
        first.Reset();
        unknown.Reset();
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

TEST(ComObjects, ACallbacksLambdaGoesWithTheHandler) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    {
        auto handler = Adopt(Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
            [captured](HRESULT, LPCWSTR) -> HRESULT {
                ++*captured;
                return S_OK;
            }));
        captured.reset();
        ASSERT_TRUE(handler);
        EXPECT_EQ(S_OK, handler->Invoke(S_OK, L"1"));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
