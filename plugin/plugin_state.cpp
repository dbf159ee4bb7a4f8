/*
 * Keeps one State for the plug-in, posts updates only while a dialog window is stored, and hands
 * the dialog the state's shared members.
 */
#include "plugin/plugin_state.h"

namespace plugin {

State& Globals() {
    // Built on the first call, so every entry point shares this one lock, store and denoiser.
    static State state;
    return state;
}

void PostUpdate(int32_t code, intptr_t lParam) {
    // With no dialog window the update is dropped.
    platform::WindowHandle window = Globals().dialogWindow.load(std::memory_order_acquire);
    if (window != nullptr) {
        platform::PostToWindow(window, ui::kSettingsUpdateMessage, static_cast<uintptr_t>(code), lParam);
    }
}

ui::DialogContext DialogContextOf(State& state) {
    return ui::DialogContext{
        ui::DialogShared{state.settingsLock, state.store, state.demoMode, state.mvFlag, state.currentChannelName},
        state.dialogWindow};
}

}  // namespace plugin
