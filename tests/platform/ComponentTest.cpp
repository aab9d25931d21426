#include "platform/Component.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Probe : TComponent {
    Probe(TComponent* owner, std::vector<int>& log, int id) : TComponent(owner), log(log), id(id) {}
    ~Probe() override { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

TEST(Component, OwnerDestroysWhatItOwnsInReverseOrderOfCreation) {
    std::vector<int> log;
    auto* root = new Probe(nullptr, log, 0);
    new Probe(root, log, 1);
    auto* second = new Probe(root, log, 2);
    new Probe(root, log, 3);
    new Probe(second, log, 21);
    delete second;  // unlinks itself from its owner
    EXPECT_EQ(root->Components().size(), 2u);
    delete root;
    // A component's own destructor body runs first, then it destroys what it owns.
    EXPECT_EQ(log, (std::vector<int>{2, 21, 0, 3, 1}));
}

}  // namespace
