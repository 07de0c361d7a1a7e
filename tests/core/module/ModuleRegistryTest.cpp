/*
 * Registers small modules and reads the order of their lifecycle calls from g_log. A module object
 * is created by its first lookup or by InitAllModules, and later lookups return the same object.
 * Shutdown passes through the registration order twice, first for Uninit and then for Release.
 * Registry and log are shared by all tests here, so the fixture resets both before each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"

namespace {

std::vector<std::string> g_log;

class IAlpha {
 public:
  virtual ~IAlpha() = default;
  virtual int Value() = 0;
};
class IBeta {
 public:
  virtual ~IBeta() = default;
};

class CBeta : public IBeta, public ModuleBase<CBeta> {
 public:
  CBeta() { g_log.push_back("B ctor"); }
  ~CBeta() override { g_log.push_back("B dtor"); }
  void Init() override { g_log.push_back("B init"); }
  void Uninit() override { g_log.push_back("B uninit"); }
};

class CAlpha : public IAlpha, public ModuleBase<CAlpha> {
 public:
  CAlpha() { g_log.push_back("A ctor"); }
  ~CAlpha() override { g_log.push_back("A dtor"); }
  int Value() override { return 7; }
  void Init() override {
    g_log.push_back("A init begin");
    GetModule<IBeta>();  // looks up a module registered later
    g_log.push_back("A init end");
  }
  void Uninit() override { g_log.push_back("A uninit"); }
};

class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    g_log.clear();
  }
  // Runs even after an ASSERT has ended the test early, so no registration is carried over.
  void TearDown() override { ModuleRegistry::ResetForTests(); }
};

TEST_F(ModuleRegistryTest, InitAndUninit_RunInRegistrationOrder) {
  RegisterModule<IAlpha, CAlpha>();
  RegisterModule<IBeta, CBeta>();
  InitAllModules();
  // A's lookup constructs B in the middle of A's Init, but does not initialise it: B's Init still
  // waits for its turn.
  EXPECT_EQ(g_log, (std::vector<std::string>{"A ctor", "A init begin", "B ctor", "A init end",
                                             "B init"}));
  g_log.clear();
  UninitAllModules();
  // Every Uninit runs before the first Release, both in registration order.
  EXPECT_EQ(g_log, (std::vector<std::string>{"A uninit", "B uninit", "A dtor", "B dtor"}));
  EXPECT_EQ(CAlpha::Existing(), nullptr);
  EXPECT_EQ(CBeta::Existing(), nullptr);
}

// A module registered later that uses, in its Uninit, the pointer it took in Init.
class IGamma {
 public:
  virtual ~IGamma() = default;
};
class CGamma : public IGamma, public ModuleBase<CGamma> {
 public:
  // The pointer is borrowed and stays valid until A's Release. Using it in Uninit therefore relies
  // on no Release running before the last Uninit.
  void Init() override { alpha_ = GetModule<IAlpha>(); }
  void Uninit() override { g_log.push_back("gamma sees " + std::to_string(alpha_->Value())); }

 private:
  IAlpha* alpha_ = nullptr;
};

TEST_F(ModuleRegistryTest, UninitAll_LaterModuleUsesEarlierOneInUninit_NoRecreationOrUseAfterRelease) {
  RegisterModule<IAlpha, CAlpha>();
  RegisterModule<IBeta, CBeta>();
  RegisterModule<IGamma, CGamma>();
  InitAllModules();
  g_log.clear();
  UninitAllModules();
  // CGamma logs nothing when destroyed, so its end shows only in Existing() below.
  EXPECT_EQ(g_log, (std::vector<std::string>{"A uninit", "B uninit", "gamma sees 7", "A dtor",
                                             "B dtor"}));
  EXPECT_EQ(CAlpha::Existing(), nullptr);
  EXPECT_EQ(CGamma::Existing(), nullptr);
}

TEST_F(ModuleRegistryTest, GetModule_CreatesOnceAndOneObjectPerEntry) {
  RegisterModule<IAlpha, CAlpha>();
  EXPECT_EQ(CAlpha::Existing(), nullptr);
  IAlpha* first = GetModule<IAlpha>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Value(), 7);
  EXPECT_EQ(GetModule<IAlpha>(), first);
  // The cast matters because CAlpha has two bases: its IAlpha and IModule parts lie at different
  // addresses.
  EXPECT_EQ(static_cast<IModule*>(CAlpha::Existing()), GetModuleLifecycle<IAlpha>());
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "A ctor"), 1);
  // The object was made by a lookup alone, so the test releases it itself.
  GetModuleLifecycle<IAlpha>()->Release();
}

TEST_F(ModuleRegistryTest, GetModule_UnregisteredGivesNullAndCreatesNothing) {
  EXPECT_EQ(GetModule<IBeta>(), nullptr);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ModuleRegistryTest, Register_101stEntryIsDropped) {
  // The same type may be registered repeatedly; each call takes an entry of its own.
  for (int i = 0; i < ModuleRegistry::kMaxEntries; ++i) RegisterModule<IAlpha, CAlpha>();
  EXPECT_EQ(ModuleRegistry::Count(), 100);
  RegisterModule<IBeta, CBeta>();
  EXPECT_EQ(ModuleRegistry::Count(), 100);
  EXPECT_EQ(GetModule<IBeta>(), nullptr);
  // The last slot still holds IAlpha, so the extra registration was dropped and overwrote nothing.
  EXPECT_EQ(*ModuleRegistry::At(99).type, typeid(IAlpha));
}

}  // namespace
