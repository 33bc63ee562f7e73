#include "views/binding/studio_views_binding.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "studio/support/view_model_fixture.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;

// The widgets on the real view model (with the studio tests' doubles): what the view model publishes is
// what the widgets show, and what the user does reaches the view model.
class StudioViewsBindingTest : public test::ViewModelFixture {
protected:
    void SetUp() override {
        test::writeManifest(folders.manifest(),
                            test::storedManifest({storeTrack(a, "Alpha"), storeTrack(b, "Bravo", true)}, a));
        start();
        binding = std::make_unique<StudioViewsBinding>(*vm);
        binding->setTransportActions({[this] { ++plays; }, {}, {}, {}, {}});
        sidebar = std::make_unique<LibrarySidebar>();
        stage = std::make_unique<MainStageView>();
        inspector = std::make_unique<InspectorView>(harness.clock(), harness.scheduler());
        binding->bindSidebar(sidebar.get());
        binding->bindStage(stage.get());
        binding->bindInspector(inspector.get());
        sidebar->resize(300, 700);
        stage->resize(760, 900);
        inspector->resize(360, 900);
        sidebar->show();
        stage->show();
        inspector->show();
    }
    void TearDown() override {
        binding.reset();
        sidebar.reset();
        stage.reset();
        inspector.reset();
    }
    void settle() {
        harness.advance(50ms);
        QApplication::processEvents();
    }

    const Uuid a = Uuid::random(), b = Uuid::random();
    std::unique_ptr<StudioViewsBinding> binding;
    std::unique_ptr<LibrarySidebar> sidebar;
    std::unique_ptr<MainStageView> stage;
    std::unique_ptr<InspectorView> inspector;
    int plays = 0;
};

TEST_F(StudioViewsBindingTest, SelectionFromTheSidebarReachesTheViewModelAndEveryColumn) {
    ASSERT_EQ(sidebar->rows().size(), 2u);
    EXPECT_EQ(sidebar->countText(), "2");
    EXPECT_TRUE(sidebar->rows()[0]->values().isSelected);
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Alpha");

    zantoro::testing::click(sidebar->rows()[1], QPointF(40, 40));
    EXPECT_EQ(vm->selectedTrackID.get(), b);
    settle();
    EXPECT_TRUE(sidebar->rows()[1]->values().isSelected);
    EXPECT_FALSE(sidebar->rows()[0]->values().isSelected);
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Bravo");
    EXPECT_EQ(inspector->values().options, vm->options.get());
}

TEST_F(StudioViewsBindingTest, PickerAndLoudnessMatchWriteTheViewModel) {
    const PreviewSource other = vm->previewSource.get() == PreviewSource::original ? PreviewSource::mastered
                                                                                   : PreviewSource::original;
    zantoro::testing::click(stage->deckCard()->picker(), stage->deckCard()->picker()->segmentCenter(other));
    EXPECT_EQ(vm->previewSource.get(), other);
    settle();
    EXPECT_EQ(stage->deckCard()->picker()->selected(), other);

    zantoro::testing::click(stage->deckCard()->transport()->button(TransportButtonKind::playPause));
    EXPECT_EQ(plays, 1);  // the shell's transport operation

    const bool matching = vm->loudnessMatchEnabled.get();
    stage->deckCard()->loudnessMatch()->click();
    EXPECT_EQ(vm->loudnessMatchEnabled.get(), !matching);
    settle();
    EXPECT_EQ(stage->deckCard()->loudnessMatch()->isChecked(), !matching);
}

TEST_F(StudioViewsBindingTest, ControlsFollowTheEditRule) {
    // Alpha has no rendered master: nothing can be edited.
    EXPECT_FALSE(canEditMasteringSettings(*vm));
    EXPECT_FALSE(inspector->values().canEditMasteringSettings);
    EXPECT_FALSE(inspector->toolbar()->button(0)->isEnabled());
    // The reset values are the defaults without rendered options.
    EXPECT_EQ(inspector->values().resetOptions, MasteringOptions::defaultOptions());
}

}  // namespace
}  // namespace zantoro::views
