/*
 * Checks that a window built on ATL's CWindowImpl delivers WM_CREATE, WM_USER and WM_DESTROY to
 * its message map handlers, which record each message they receive. The test creates two windows
 * of the same class, sends and posts WM_USER, pumps the queue, and then destroys both.
 */
#include <atlbase.h>

#include <ptxtest/machine_test.h>

#include <vector>

namespace {

class WindowTestWindow : public ATL::CWindowImpl<WindowTestWindow> {
 public:
  // The messages the handlers received, in arrival order.
  std::vector<UINT> handled;

  BEGIN_MSG_MAP(WindowTestWindow)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_USER, OnUser)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  LRESULT OnCreate(UINT message, WPARAM, LPARAM, BOOL&) {
    handled.push_back(message);
    return 0;
  }
  LRESULT OnUser(UINT message, WPARAM wParam, LPARAM, BOOL& bHandled) {
    handled.push_back(message);
    bHandled = wParam == 1;  // 0: left to the default
    // When wParam is not 1, bHandled is false, so the map falls through to the default procedure,
    // whose answer replaces this 7.
    return 7;
  }
  LRESULT OnDestroy(UINT message, WPARAM, LPARAM, BOOL&) {
    handled.push_back(message);
    return 0;
  }
};

using AtlWindow = ptxtest::MachineTest;

TEST_F(AtlWindow, MessagesReachTheMessageMapFromCreateToDestroy) {
  WindowTestWindow window;
  WindowTestWindow second;
  ASSERT_NE(window.Create(nullptr), nullptr) << "the first Create registers the class";
  ASSERT_NE(second.Create(nullptr), nullptr) << "the next one finds it registered";
  EXPECT_EQ(window.handled, std::vector<UINT>{WM_CREATE});
  EXPECT_EQ(SendMessageW(window, WM_USER, 1, 0), 7);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0) << "not handled: the default answers";
  ASSERT_TRUE(window.PostMessage(WM_USER, 1));
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  // Four entries: WM_CREATE, both sent WM_USER messages (OnUser records a message even when it
  // leaves it unhandled), and the posted one.
  EXPECT_EQ(window.handled.size(), 4u);
  EXPECT_TRUE(window.DestroyWindow());
  EXPECT_EQ(window.handled.back(), static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(window.m_hWnd, nullptr);
  EXPECT_TRUE(second.DestroyWindow());
}

}  // namespace
