/*
 * Checks the simulated platform through the calls a test would make. Each case has its own
 * SimPlatform, so clocks, timelines and faults do not carry over, then drives a device and
 * compares its state and the log with exact expected values. The tree cases share a fixture with
 * one window and two controls. Faults are injected before the call meant to meet them, which uses
 * them up.
 */
#include "platform/uia/sim/sim_platform.h"

#include <gtest/gtest.h>

namespace tavio::platform::uia::sim {
namespace {

using namespace std::chrono_literals;

// Joins stamp and text as in "50 button left click", so one comparison covers time, order and
// wording.
std::vector<std::string> timeline(const SimPlatform& sim) {
  std::vector<std::string> out;
  for (const auto& e : sim.log->events()) out.push_back(std::to_string(e.at.count()) + " " + e.what);
  return out;
}

// The two sleeps and the advance add up to 50 + 1000 + 1500 = 2550ms. The second entry is stamped
// 1050, the time that sleep began, and the advance shows only through that stamp.
TEST(SimClock, SleepsMoveVirtualTimeAndShowInTheTimeline) {
  auto sim = make_sim_platform();
  const auto start = sim.clock->now();
  sim.clock->sleep(50ms);
  sim.clock->sleep(0ms);  // no pause, no entry
  sim.clock->advance(1s);
  sim.clock->sleep(1500ms);
  EXPECT_EQ(sim.clock->now() - start, 2550ms);
  EXPECT_EQ(timeline(sim), (std::vector<std::string>{"0 sleep 50ms", "1050 sleep 1500ms"}));
}

TEST(SimInput, EventsAreStampedAndDevicesKeepTheirState) {
  auto sim = make_sim_platform();
  {
    // The driver lives in this block because its destructor is what releases the keys; the checks
    // after the block depend on that.
    auto driver = sim.input->open({});
    ASSERT_TRUE(driver.has_value());
    ASSERT_TRUE((*driver)->move_to({100, 200}));
    sim.clock->sleep(50ms);
    ASSERT_TRUE((*driver)->button(MouseButton::left, Press::click));
    ASSERT_TRUE((*driver)->button(MouseButton::right, Press::down));
    ASSERT_TRUE((*driver)->key(Key{NamedKey::control}, Press::down));
    ASSERT_TRUE((*driver)->key(Key{NamedKey::shift}, Press::down));
    ASSERT_TRUE((*driver)->key(Key{U't'}, Press::click));
    ASSERT_TRUE((*driver)->wheel(WheelAxis::vertical, -3));
    ASSERT_TRUE((*driver)->move_to({-40, 5000}));  // ends on the screen's edge
    EXPECT_EQ(sim.input->held_keys(), (std::map<std::string, int>{{"ctrl", 1}, {"shift", 1}}));
    EXPECT_EQ(sim.input->drivers_open(), 1);
  }
  // Closing released the keys, last pressed first, but not the mouse button.
  EXPECT_TRUE(sim.input->held_keys().empty());
  EXPECT_EQ(sim.input->pressed_buttons(), std::set<MouseButton>{MouseButton::right});
  EXPECT_EQ(sim.input->pointer(), (Point{0, 1079}));
  EXPECT_EQ(sim.input->drivers_open(), 0);
  // Input takes no virtual time, so everything after the 50ms sleep is stamped 50, the two
  // releases at close included.
  EXPECT_EQ(timeline(sim),
            (std::vector<std::string>{"0 move 100,200", "0 sleep 50ms", "50 button left click",
                                      "50 button right down", "50 key ctrl down",
                                      "50 key shift down", "50 key t click",
                                      "50 wheel vertical -3", "50 move 0,1079",
                                      "50 key shift up", "50 key ctrl up"}));
}

// Key state belongs to the device, so the second driver can lift a shift it never pressed: the
// count goes from 1 to 0 and the entry is erased.
TEST(SimInput, KeysStayDownAfterADriverThatDoesNotReleaseThem) {
  auto sim = make_sim_platform();
  {
    auto holding = *sim.input->open({.release_keys_on_close = false});
    ASSERT_TRUE(holding->key(Key{NamedKey::shift}, Press::down));
  }
  EXPECT_EQ(sim.input->held_keys(), (std::map<std::string, int>{{"shift", 1}}));
  {
    auto releasing = *sim.input->open({});
    ASSERT_TRUE(releasing->key(Key{NamedKey::shift}, Press::up));
  }
  EXPECT_TRUE(sim.input->held_keys().empty());
  EXPECT_EQ(sim.input->drivers_opened(), 2);
}

TEST(SimInput, InjectedFaultsFailOneStepWhichIsNotSent) {
  auto sim = make_sim_platform();
  sim.input->fail_open("no input device");
  auto refused = sim.input->open({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no input device");

  auto driver = *sim.input->open({});
  // A prefix is enough: it matches the step text "button left click". The refused click stays out
  // of the log, which ends up with the one entry from the second click.
  sim.input->fail_next("button left", "button refused");
  EXPECT_EQ(driver->button(MouseButton::left, Press::click).error(), "button refused");
  EXPECT_TRUE(driver->button(MouseButton::left, Press::click));  // the fault was used up
  sim.input->fail_pointer_read("pointer unknown");
  EXPECT_EQ(driver->pointer_position().error(), "pointer unknown");
  EXPECT_EQ(driver->pointer_position(), (Point{0, 0}));
  EXPECT_EQ(sim.log->texts(), std::vector<std::string>{"button left click"});
}

// Tab and line feed split the text into runs, and the empty run between the two line feeds gives
// no entry. The refused text leaves no "text x" behind either, because the NUL is looked for
// before anything is sent.
TEST(SimInput, TextPressesTabAndReturnAndRefusesNul) {
  auto sim = make_sim_platform();
  auto driver = *sim.input->open({});
  ASSERT_TRUE(driver->text("ab\tc\n\nd"));
  // The length is given because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(driver->text(std::string("x\0y", 3)).error(), "text contains a NUL character");
  ASSERT_TRUE(driver->text("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(sim.log->texts(),
            (std::vector<std::string>{"text ab", "key tab click", "text c", "key enter click",
                                      "key enter click", "text d", "text \xc3\xa9t\xc3\xa9"}));
}

SimNode node(std::string label, std::int32_t control_type, std::optional<std::string> name) {
  SimNode n;
  n.label = std::move(label);
  n.control_type = control_type;
  n.name = std::move(name);
  return n;
}

SimWindow window(WindowHandle handle, std::optional<std::uint32_t> pid) {
  SimWindow w;
  w.handle = handle;
  w.process_id = pid;
  return w;
}

SimMonitorSpec monitor(std::optional<bool> primary, std::uint32_t width, std::uint32_t height) {
  SimMonitorSpec m;
  m.primary = primary;
  m.width = width;
  m.height = height;
  return m;
}

// gtest makes a fresh fixture per test. sim_ is filled by its member initializer before the
// constructor body runs, so the body can already build the tree. The node pointers kept here let a
// test change or remove a node while a client holds references to it.
class SimTreeTest : public ::testing::Test {
 protected:
  SimTreeTest() {
    auto& tree = *sim_.accessibility;
    window_ = tree.add(tree.desktop(), node("editor", 50032, "Editor"));
    auto ok = node("ok", 50000, "OK");
    ok.offers_invoke = true;
    ok_ = tree.add(window_, std::move(ok));
    auto field = node("field", 50004, std::nullopt);  // its name cannot be read
    field.offers_value = true;
    field_ = tree.add(window_, std::move(field));
    tree.set_window(42, window_);
  }

  SimPlatform sim_ = make_sim_platform();
  std::shared_ptr<SimNode> window_, ok_, field_;
};

TEST_F(SimTreeTest, WalksTheControlViewAndCountsReferences) {
  auto client = sim_.accessibility->connect();
  ASSERT_TRUE(client.has_value());
  {
    auto window = (*client)->element_from_window(42);
    ASSERT_TRUE(window.has_value());
    auto children = (*window)->children();
    ASSERT_TRUE(children.has_value());
    ASSERT_EQ(children->size(), 2u);
    const auto& first = (*children)[0];
    const auto& second = (*children)[1];
    EXPECT_EQ(first->name(), "OK");
    EXPECT_EQ(second->control_type(), 50004);
    EXPECT_EQ(second->name().error().message, "name cannot be read");
    EXPECT_TRUE(second->children()->empty());

    auto root = *(*client)->root();
    auto again = root->children()->front();
    // Found by handle and by walking, the window gives two separate references to one node, so
    // they are compared by same_as() and identity(), not by pointer.
    EXPECT_TRUE(*again->same_as(**window));
    EXPECT_EQ(again->identity(), (*window)->identity());
    EXPECT_FALSE(*again->same_as(*first));
    EXPECT_NE(again->identity(), first->identity());
    // window, its two children, root and again make five; the client is not counted, and the
    // temporaries from the child lists are already gone.
    EXPECT_EQ(sim_.accessibility->live_references(), 5);
    auto copy = *window;  // shares the reference
    EXPECT_EQ(sim_.accessibility->live_references(), 5);
  }
  EXPECT_EQ(sim_.accessibility->live_references(), 0);
  EXPECT_EQ((*client)->element_from_window(7).error().message, "no window with handle 7");
}

TEST_F(SimTreeTest, ActionsGoToTheTimelineAndRemovedElementsAreUnavailable) {
  auto client = *sim_.accessibility->connect();
  auto window = *client->element_from_window(42);
  auto ok = window->children()->at(0);
  auto field = window->children()->at(1);
  EXPECT_TRUE(ok->invoke());
  EXPECT_TRUE(field->set_value("hello"));
  EXPECT_TRUE(field->set_focus());
  // The field offers no invoke, so the call fails without a timeline entry.
  EXPECT_EQ(field->invoke().error().kind, Failure::Kind::failed);
  sim_.accessibility->edit(ok_, [](SimNode& n) { n.action_fault = "busy"; });
  EXPECT_EQ(ok->invoke().error().message, "busy");
  EXPECT_EQ(sim_.log->texts(),
            (std::vector<std::string>{"invoke ok", "set_value field hello", "focus field"}));
  EXPECT_EQ(field_->value, "hello");

  // Removing the window takes its controls with it: the references held from before go stale,
  // handle 42 stops resolving and the desktop has no children left.
  sim_.accessibility->remove(window_);
  const Failure gone{Failure::Kind::not_available, "element not available"};
  EXPECT_EQ(ok->invoke().error(), gone);
  EXPECT_EQ(ok->name().error(), gone);
  EXPECT_EQ(ok->offers_invoke().error(), gone);
  EXPECT_EQ(field->set_value("x").error(), gone);
  EXPECT_FALSE(client->element_from_window(42).has_value());
  EXPECT_TRUE((*client->root())->children()->empty());

  sim_.accessibility->fail_connect("bus unreachable");
  EXPECT_EQ(sim_.accessibility->connect().error().message, "bus unreachable");
}

// Window 2 has no process id or bounds, yet its minimized query still answers, so one failing
// query does not spoil the window.
TEST(SimWindows, QueriesFailOneByOneAndFocusIsRecorded) {
  auto sim = make_sim_platform();
  auto top = window(1, 10);
  top.title = "Top";
  sim.windows->add(top);
  auto broken = window(2, std::nullopt);
  broken.bounds = std::nullopt;
  sim.windows->add(broken);
  auto stubborn = window(3, 1000);
  stubborn.refuses_focus = true;
  sim.windows->add(stubborn);
  sim.windows->set_application_name(10, "Editor");
  sim.windows->set_elevation(10, Elevation::elevated);

  EXPECT_EQ(sim.windows->list_windows(), (std::vector<WindowHandle>{1, 2, 3}));
  EXPECT_EQ(sim.windows->title(1), "Top");
  EXPECT_EQ(sim.windows->application_name(10), "Editor");
  EXPECT_FALSE(sim.windows->application_name(11).has_value());
  EXPECT_FALSE(sim.windows->process_id(2).has_value());
  EXPECT_FALSE(sim.windows->frame_bounds(2).has_value());
  EXPECT_EQ(sim.windows->is_minimized(2), false);
  EXPECT_EQ(sim.windows->process_elevation(10), Elevation::elevated);
  // A process with no elevation set reads as not_elevated, whereas one with no name set gives an
  // error.
  EXPECT_EQ(sim.windows->process_elevation(11), Elevation::not_elevated);

  EXPECT_TRUE(sim.windows->focus(1));
  EXPECT_FALSE(sim.windows->focus(3));
  EXPECT_FALSE(sim.windows->focus(9));
  // The refusing window 3 and the unknown handle 9 leave the focus on window 1 and add nothing to
  // the log.
  EXPECT_EQ(sim.windows->focused(), 1u);
  EXPECT_EQ(sim.log->texts(), std::vector<std::string>{"focus window 1"});

  sim.windows->fail_listing("listing refused");
  EXPECT_EQ(sim.windows->list_windows().error(), "listing refused");
  sim.windows->remove(2);
  // The listing fault was spent on the earlier call, so this list works and lacks only window 2.
  EXPECT_EQ(sim.windows->list_windows(), (std::vector<WindowHandle>{1, 3}));
}

TEST(SimScreen, CapturesTheKnownPatternAndFailsQueriesOnRequest) {
  auto sim = make_sim_platform();
  auto unreadable = monitor(std::nullopt, 1920, 1080);
  unreadable.scale_factor = std::nullopt;
  auto resized = monitor(true, 10, 8);
  // Its captures measure 5x4 while its width and height still say 10x8.
  resized.capture_size = std::pair{5u, 4u};
  sim.screen->set_monitors({monitor(false, 4, 3), unreadable, resized});
  auto monitors = sim.screen->monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 3u);
  EXPECT_EQ((*monitors)[0]->is_primary(), false);
  EXPECT_FALSE((*monitors)[1]->is_primary().has_value());
  EXPECT_FALSE((*monitors)[1]->scale_factor().has_value());

  auto image = (*monitors)[0]->capture();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 3u);
  ASSERT_EQ(image->pixels.size(), 4u * 3u * 4u);
  // Row 2 of a 4-wide image plus 3 columns is pixel 11, so byte 44, the start of the last of 12
  // pixels. Its third channel is 3 + 2 = 5.
  const std::size_t at = (2 * 4 + 3) * 4;  // pixel (3, 2)
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin() + at, image->pixels.begin() + at + 4),
            (std::vector<std::uint8_t>{3, 2, 5, 255}));

  auto other_size = (*monitors)[2]->capture();
  EXPECT_EQ(other_size->width, 5u);
  EXPECT_EQ((*monitors)[2]->width(), 10u);
  EXPECT_EQ(sim.screen->captures(), 2);

  sim.screen->fail_listing("no display");
  EXPECT_EQ(sim.screen->monitors().error(), "no display");
}

}  // namespace
}  // namespace tavio::platform::uia::sim
