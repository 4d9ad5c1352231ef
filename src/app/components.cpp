#include "app/components.hpp"

namespace arenavox::app {

Components::Components(const settings::Settings& settings, notifications::Notifier& notifier)
    : notifier_(notifier),
      // Start-up's step 6, the screenshot controller.
      screenshots_(screenshots::ScreenshotController::of(
          settings.screenshot, [&notifier](bool saved) { return notifier.notify_save_screenshot_result(saved); })),
      // Step 8, then 15 and 18: the scene image recognizer and the scene detector over it.
      scene_image_recognizer_(image_loaders_.scene()),
      scene_detector_(scene_image_recognizer_) {}

daemon::PipelineComponents Components::pipeline() {
  return {.notifier = notifier_, .scene_detector = scene_detector_, .screenshots = *screenshots_};
}

}  // namespace arenavox::app
