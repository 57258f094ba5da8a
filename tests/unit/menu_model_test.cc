// The bounds of the menu model: how deep menus nest and how many entries one
// holds, counted through every menu an entry sits in, refused at the call
// that would cross them, and freed again when entries are taken out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/menu_model.h"

namespace fh::platform {
namespace {

using Node = std::shared_ptr<MenuNode>;
using Nodes = std::vector<Node>;

// Bundles a resource table and a menu model. The helpers create entries through the model and turn
// refusals into test failures or text.
struct Menus {
  ResourceTable table;
  MenuModel model;

  // Creates an entry of the given kind holding items. A refusal fails the test and gives null.
  Node make(MenuKind kind, const Nodes& items = {}) {
    MenuEntryOptions options;
    options.kind = kind;
    auto node = model.create(table, options, items);
    EXPECT_TRUE(node) << node.error();
    return node ? *node : nullptr;
  }
  Node menu(const Nodes& items = {}) { return make(MenuKind::Menu, items); }
  Node submenu(const Nodes& items = {}) { return make(MenuKind::Submenu, items); }
  Nodes entries(std::size_t n) {
    Nodes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(make(MenuKind::Item));
    return out;
  }
  // `levels` submenus, each in the one before; {top, bottom}.
  std::pair<Node, Node> chain(std::size_t levels) {
    // Each new submenu is inserted into the previous bottom, so chain(3) gives top, then middle,
    // then bottom: three levels.
    Node top = submenu(), bottom = top;
    for (std::size_t i = 1; i < levels; ++i) {
      Node next = submenu();
      EXPECT_EQ(model.insert(*bottom, {next}, std::nullopt), std::nullopt);
      bottom = next;
    }
    return {top, bottom};
  }
  // Returns "ok" on success or the refusal text otherwise, so the cases can compare strings.
  std::string insert(const Node& parent, const Nodes& items) {
    auto error = model.insert(*parent, items, std::nullopt);
    return error ? *error : "ok";
  }
  // An entry's rid as text, for building expected messages.
  std::string rid(const Node& n) { return std::to_string(n->rid()); }
};

std::string too_many(const std::string& who, std::size_t entries) {
  return who + " would hold " + std::to_string(entries) +
         " entries, past the limit of 10000 entries in one menu (its submenus' entries included)";
}
std::string too_deep(const std::string& who, std::size_t levels) {
  return who + " would nest " + std::to_string(levels) + " levels of menus, past the limit of 64 levels";
}

struct BoundCase {
  std::string name;
  // Builds menus and makes the change under test; returns its outcome and the expected one.
  std::function<std::pair<std::string, std::string>(Menus&)> run;
};

TEST(MenuModel, BoundsAreRefusedAtTheCallThatWouldCrossThem) {
  const std::vector<BoundCase> cases = {
      {"entries up to the limit, then one too many",
       [](Menus& m) {
         // 9999 entries plus 1 fills exactly 10000. The next entry would make 10001.
         auto menu = m.menu(m.entries(9999));
         EXPECT_EQ(m.insert(menu, m.entries(1)), "ok");
         return std::pair{m.insert(menu, m.entries(1)),
                          "the entries cannot go into the menu " + m.rid(menu) + ": " + too_many("it", 10001)};
       }},
      {"a submenu's entries count, and the submenu itself",
       [](Menus& m) {
         // The submenu counts itself plus its 9998 entries, 9999 in all. Adding 2 gives 10001.
         auto menu = m.menu({m.submenu(m.entries(9998))});
         return std::pair{m.insert(menu, m.entries(2)),
                          "the entries cannot go into the menu " + m.rid(menu) + ": " + too_many("it", 10001)};
       }},
      {"an entry counts once for every place it sits in",
       [](Menus& m) {
         auto shared = m.submenu(m.entries(3000));
         // Each of the three places counts 3001 (the submenu plus its 3000), 9003 in all. A fourth
         // place gives 12004.
         auto menu = m.menu({shared, shared, shared});  // 3 * 3001
         return std::pair{m.insert(menu, {shared}),
                          "the entries cannot go into the menu " + m.rid(menu) + ": " + too_many("it", 12004)};
       }},
      {"growth under a submenu counts in every menu holding it",
       [](Menus& m) {
         auto shared = m.submenu(m.entries(3000));
         // menu holds 1 + 3001 + 3001 = 6003. Adding 2000 to shared makes 1 + 2 * 5001 = 10003 in
         // menu, so the refusal names menu as the holder.
         auto menu = m.menu({m.submenu({shared}), shared});  // 1 + 2 * 3001
         return std::pair{m.insert(shared, m.entries(2000)),
                          "the entries cannot go into the menu " + m.rid(shared) + ": " +
                              too_many("the menu " + m.rid(menu) + " holding it", 10003)};
       }},
      {"a new menu of too many entries",
       [](Menus& m) {
         MenuEntryOptions options;
         options.kind = MenuKind::Menu;
         // create itself refuses a menu of 10001 entries.
         auto made = m.model.create(m.table, options, m.entries(10001));
         return std::pair{made ? std::string("made") : made.error(), too_many("a menu of these entries", 10001)};
       }},
      {"levels up to the limit from the top down, then one too deep",
       [](Menus& m) {
         auto bar = m.menu();
         // 63 submenus under the bar make 64 levels. One more submenu at the bottom would make 65,
         // and the refusal names the bar.
         auto [top, bottom] = m.chain(63);
         EXPECT_EQ(m.insert(bar, {top}), "ok");
         return std::pair{m.insert(bottom, {m.submenu()}),
                          "the entries cannot go into the menu " + m.rid(bottom) + ": " +
                              too_deep("the menu " + m.rid(bar) + " holding it", 65)};
       }},
      {"an entry that holds nothing adds no level",
       [](Menus& m) {
         // chain(64) is exactly at the limit. Plain items in its bottom add no level, so they are
         // accepted.
         auto [top, bottom] = m.chain(64);
         return std::pair{m.insert(bottom, m.entries(3)), std::string("ok")};
       }},
      {"a deep tree put into a menu already deep",
       [](Menus& m) {
         auto [outer_top, outer_bottom] = m.chain(5);
         auto [inner_top, inner_bottom] = m.chain(60);
         // 5 levels plus 60 levels would be 65.
         return std::pair{m.insert(outer_bottom, {inner_top}),
                          "the entries cannot go into the menu " + m.rid(outer_bottom) + ": " +
                              too_deep("the menu " + m.rid(outer_top) + " holding it", 65)};
       }},
      {"the deepest place an entry sits in counts",
       [](Menus& m) {
         auto shared = m.submenu();
         auto [shallow_top, shallow_bottom] = m.chain(2);
         auto [deep_top, deep_bottom] = m.chain(10);
         EXPECT_EQ(m.insert(shallow_bottom, {shared}), "ok");
         EXPECT_EQ(m.insert(deep_bottom, {shared}), "ok");
         // shared would span 55 levels, 10 below deep_top: 65 in all (2 + 55 in the other).
         auto [piece, piece_bottom] = m.chain(54);
         return std::pair{m.insert(shared, {piece}), "the entries cannot go into the menu " + m.rid(shared) + ": " +
                                                         too_deep("the menu " + m.rid(deep_top) + " holding it", 65)};
       }},
      {"a new submenu one level too deep",
       [](Menus& m) {
         MenuEntryOptions options;
         options.kind = MenuKind::Submenu;
         // A submenu holding a 64-level chain would itself span 65 levels.
         auto made = m.model.create(m.table, options, {m.chain(64).first});
         return std::pair{made ? std::string("made") : made.error(), too_deep("a menu of these entries", 65)};
       }},
      {"a menu never contains itself",
       [](Menus& m) {
         auto [top, bottom] = m.chain(3);
         // Putting the top of a chain into its own bottom is refused with its own text.
         return std::pair{m.insert(bottom, {top}), "the menu entry " + m.rid(top) + " cannot go into the menu " +
                                                       m.rid(bottom) + ": the menu would contain itself"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Menus m;
    auto [got, want] = c.run(m);
    EXPECT_EQ(got, want);
  }
}

TEST(MenuModel, RefusalsChangeNothingAndTakingOutFreesRoom) {
  Menus m;
  // Entries: a refused insert leaves the count as it was; a removal frees room.
  auto menu = m.menu(m.entries(9991));
  auto shared = m.submenu(m.entries(4));
  // 9991 + 2 * 5 = 10001, so the insert is refused and the menu still holds 9991 items.
  EXPECT_NE(m.insert(menu, {shared, shared}), "ok");  // 9991 + 2 * 5
  EXPECT_EQ(m.model.items(*menu)->size(), 9991u);
  // 9991 + 5 = 9996, so another 5 would make 10001.
  EXPECT_EQ(m.insert(menu, {shared}), "ok");  // 9996
  EXPECT_NE(m.insert(menu, {shared}), "ok");
  ASSERT_TRUE(m.model.remove_at(*menu, 0));
  // Two single items are removed, leaving 9994, so 5 more make 9999.
  ASSERT_TRUE(m.model.remove_at(*menu, 0));
  EXPECT_EQ(m.insert(menu, {shared}), "ok");  // 9999

  // Levels: taking the deepest part out lets a chain of another shape in.
  auto bar = m.menu();
  auto [top, bottom] = m.chain(63);
  ASSERT_EQ(m.insert(bar, {top}), "ok");
  EXPECT_NE(m.insert(bottom, {m.submenu()}), "ok");
  // The first item of top is the chain's second level. Removing it drops everything below, leaving
  // only the bar and top.
  auto middle = (*m.model.items(*top))[0];
  ASSERT_EQ(m.model.remove(*top, *middle), std::nullopt);  // the bar now spans 2 levels
  // 2 + 62 = 64 levels is accepted, while 2 + 63 = 65 is refused.
  EXPECT_EQ(m.insert(top, {m.chain(62).first}), "ok");
  EXPECT_NE(m.insert(top, {m.chain(63).first}), "ok");

  // A menu that is gone no longer counts: the submenu it held may grow.
  auto held = m.submenu(m.entries(4000));
  {
    // holder counts 2 * 4001 = 8002. Adding 1000 to held would make 2 * 5001 = 10002 in holder.
    auto holder = m.menu({held, held});  // 8002
    EXPECT_NE(m.insert(held, m.entries(1000)), "ok");
    // Taking holder's rid out of the table ends it, so holder's count no longer limits held.
    m.table.take(holder->rid());
  }
  // Without holder, held grows to 5000 and then to 10000 entries, each within the limit for held
  // alone.
  EXPECT_EQ(m.insert(held, m.entries(1000)), "ok");
  EXPECT_EQ(m.insert(held, m.entries(5000)), "ok");
}

}  // namespace
}  // namespace fh::platform
