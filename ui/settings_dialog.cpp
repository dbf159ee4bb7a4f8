/*
 * Runs the settings dialog's logic through two interfaces: DialogControls for the window and its
 * controls, and DialogShared for the settings store, its lock and the flags it shares with the
 * video pipeline. Initialisation places the window, snapshots the store for Cancel, sets up the
 * sliders and posts a full refresh. Each user action then writes the live record, under
 * settingsLock or as a relaxed store, and posts an update code. OnSettingsUpdate turns each code
 * into control changes, and the kPlanes table lets Y, U and V share one code path. Cancel leads to
 * a restore of the snapshot before the window is destroyed, while OK destroys it directly, and
 * OnDestroy ends demo mode and records the window position.
 */
#include "ui/settings_dialog.h"

#include <cstdio>

#include "resources/resource.h"

namespace ui {

namespace {

using settings::SettingsRecord;

// A stored position is treated as never placed only when both coordinates equal this value.
constexpr int32_t kNeverPlaced = -100;
constexpr int32_t kSliderMaximum = 100;
// One tick every 5 steps of the 0..100 range.
constexpr int32_t kSliderTicFrequency = 5;
constexpr uint32_t kFlashIntervalMs = 60;
// Shown in the SNR field of a plane that is not measured.
const char kNoMeasurement[] = "--.--";

// One row of the table per plane, in the order Y, U, V; the update codes of
// plane p are the Y code + p.
struct PlaneControls {
    int mcCheck;
    int autoCheck;
    int slider;
    int thresholdText;
    int snrText;
    // Pointers to members let one loop reach any plane's fields as live.*field.
    uint32_t SettingsRecord::*meEnable;
    int32_t SettingsRecord::*threshold;
    uint32_t SettingsRecord::*autoThreshold;
};

// The order Y, U, V matters: plane p's update codes are the Y code + p.
constexpr PlaneControls kPlanes[3] = {
    {IDC_MC_CHECK_Y, IDC_AUTO_CHECK_Y, IDC_SLIDER_Y, IDC_THRESHOLD_Y, IDC_SNR_Y, &SettingsRecord::Y_MEEnable,
     &SettingsRecord::Y_Threshold, &SettingsRecord::Y_AutoThreshold},
    {IDC_MC_CHECK_U, IDC_AUTO_CHECK_U, IDC_SLIDER_U, IDC_THRESHOLD_U, IDC_SNR_U, &SettingsRecord::U_MEEnable,
     &SettingsRecord::U_Threshold, &SettingsRecord::U_AutoThreshold},
    {IDC_MC_CHECK_V, IDC_AUTO_CHECK_V, IDC_SLIDER_V, IDC_THRESHOLD_V, IDC_SNR_V, &SettingsRecord::V_MEEnable,
     &SettingsRecord::V_Threshold, &SettingsRecord::V_AutoThreshold},
};

// A code applies to a step when it is the step's own code or UpdateAll.
bool Applies(int32_t code, int32_t stepCode) { return code == kUpdateAll || code == stepCode; }

int32_t AsFlag(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

// A stored position is used as given when it is not the never-placed marker and lies left of and
// above the screen's far edges; negative values count too. Otherwise the dialog is centred on the
// host. For example, dialog (0,0,200,100) on host (100,100,740,580) gives x = 840/2 - 200/2 = 320
// and y = 680/2 - 100/2 = 290. It is then pulled back onto the screen.
ScreenPoint PlaceDialog(ScreenPoint stored, int32_t screenWidth, int32_t screenHeight, const ScreenRect& dialog,
                        const ScreenRect& host) {
    bool neverPlaced = stored.x == kNeverPlaced && stored.y == kNeverPlaced;
    if (!neverPlaced && stored.x < screenWidth && stored.y < screenHeight) return stored;

    // 64-bit so that no rectangle a window system reports can overflow;
    // the halves truncate toward zero.
    int64_t width = int64_t{dialog.right} - dialog.left;
    int64_t height = int64_t{dialog.bottom} - dialog.top;
    int64_t x = dialog.left + (int64_t{host.left} + host.right) / 2 - (int64_t{dialog.left} + dialog.right) / 2;
    int64_t y = dialog.top + (int64_t{host.top} + host.bottom) / 2 - (int64_t{dialog.top} + dialog.bottom) / 2;
    if (x + width >= screenWidth) x = screenWidth - width;
    if (y + height >= screenHeight) y = screenHeight - height;
    // Clamped to 0 last, so a dialog larger than the screen keeps its top-left corner visible.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    return ScreenPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// For example, 1234 hundredths gives "12.34" and -5 gives "-0.05".
void FormatSnr(int32_t hundredths, char (&text)[32]) {
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(hundredths) * 0.01);
}

SettingsDialog::SettingsDialog(const DialogShared& shared, DialogControls& controls)
    : shared_(shared), controls_(controls) {}

bool SettingsDialog::OnInitDialog() {
    ScreenPoint stored;
    shared_.store.GetDialogPosition(stored.x, stored.y);
    ScreenPoint at = PlaceDialog(stored, controls_.ScreenWidth(), controls_.ScreenHeight(), controls_.WindowRect(),
                                 controls_.OwnerRect());
    // The window is placed before anything else, from the position the store reports.
    controls_.MoveWindowTo(at.x, at.y);

    {
        platform::LockGuard guard(shared_.settingsLock);
        // Taken under the lock, so the snapshot cannot catch a frame halfway through changing the
        // record.
        shared_.store.Snapshot();  // what Cancel returns to
    }
    for (const PlaneControls& plane : kPlanes) controls_.SetSliderRange(plane.slider, 0, kSliderMaximum);
    for (const PlaneControls& plane : kPlanes) controls_.SetSliderTicFrequency(plane.slider, kSliderTicFrequency);
    // Posted rather than applied here, so the controls are filled from the message loop once
    // initialisation has returned.
    controls_.PostUpdate(kUpdateAll, 0);
    return true;
}

// kUpdateAll sets every check box and then passes every Applies step below. lParam is read only by
// the SNR codes, where it carries hundredths: kUpdateSnrY + 1 with 2537 shows "25.37" for U. A
// full refresh passes 0, so each SNR field first reads "0.00", and UpdateEnabling then overwrites
// the unmeasured ones.
int32_t SettingsDialog::OnSettingsUpdate(int32_t code, intptr_t lParam) {
    // One lock for the whole refresh, so that it shows one moment's values.
    platform::LockGuard guard(shared_.settingsLock);
    const SettingsRecord& live = shared_.store.live;

    if (code == kUpdateAll) {
        for (const PlaneControls& plane : kPlanes) {
            controls_.SetCheck(plane.mcCheck, AsFlag(live.*plane.meEnable));
        }
        for (const PlaneControls& plane : kPlanes) {
            controls_.SetCheck(plane.autoCheck, AsFlag(settings::LoadRelaxed(live.*plane.autoThreshold)));
        }
        controls_.SetCheck(IDC_ENABLE_CHECK, AsFlag(live.ProcEnable));
        // The common switch is a field of the store itself, not of the live record.
        controls_.SetCheck(IDC_COMMON_CHECK, shared_.store.Common);
        controls_.SetCheck(IDC_DEMO_CHECK, shared_.demoMode.load(std::memory_order_relaxed));
        controls_.SetCheck(IDC_MV_CHECK, shared_.mvFlag.load(std::memory_order_relaxed));
        controls_.SetCheck(IDC_HQ_CHECK, AsFlag(live.HighQuality));
    }
    if (Applies(code, kUpdateChannelName)) {
        controls_.SetText(IDC_CHANNEL_NAME, shared_.currentChannelName);
    }
    for (int p = 0; p < 3; ++p) {
        if (Applies(code, kUpdateSliderY + p)) {
            controls_.SetSliderPosition(kPlanes[p].slider, live.*kPlanes[p].threshold);
        }
    }
    for (int p = 0; p < 3; ++p) {
        if (Applies(code, kUpdateThresholdTextY + p)) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", live.*kPlanes[p].threshold);
            controls_.SetText(kPlanes[p].thresholdText, text);
        }
    }
    for (int p = 0; p < 3; ++p) {
        if (Applies(code, kUpdateSnrY + p)) {
            char text[32];
            FormatSnr(static_cast<int32_t>(lParam), text);
            controls_.SetText(kPlanes[p].snrText, text);
        }
    }
    // Runs last, so its "--.--" replaces the SNR texts set above.
    if (Applies(code, kUpdateEnabling)) UpdateEnabling();
    return 1;
}

// Runs under settingsLock.
void SettingsDialog::UpdateEnabling() {
    const SettingsRecord& live = shared_.store.live;
    bool processing = live.ProcEnable != 0;
    // The high-quality filter measures the noise of every plane and has no
    // motion-compensation switches or thresholds of its own.
    bool highQuality = live.HighQuality != 0;
    for (const PlaneControls& plane : kPlanes) {
        // A plane is measured only while processing is on, and then either under the high-quality
        // filter or with its motion compensation on.
        bool measured = processing && (highQuality || live.*plane.meEnable != 0);
        if (!measured) controls_.SetText(plane.snrText, kNoMeasurement);
    }
    for (const PlaneControls& plane : kPlanes) {
        bool motion = live.*plane.meEnable != 0;
        bool automatic = settings::LoadRelaxed(live.*plane.autoThreshold) != 0;
        bool recursive = processing && !highQuality;
        controls_.Enable(plane.mcCheck, recursive);
        controls_.Enable(plane.snrText, processing);
        controls_.Enable(plane.thresholdText, recursive);
        // The pipeline measures noise, and so sets thresholds, only where
        // motion compensation runs; a threshold it sets is not the user's.
        controls_.Enable(plane.autoCheck, recursive && motion);
        // For example, with processing on, high quality off, motion on and the threshold
        // automatic, the slider is greyed while its automatic box stays usable.
        controls_.Enable(plane.slider, recursive && !(motion && automatic));
    }
    controls_.Enable(IDC_DEMO_CHECK, processing);
    controls_.Enable(IDC_HQ_CHECK, processing);
}

void SettingsDialog::OnHScroll(int senderId) {
    // Every notification, also while the thumb is dragged; only a change of
    // position touches the settings.
    platform::LockGuard guard(shared_.settingsLock);
    SettingsRecord& live = shared_.store.live;
    for (int p = 0; p < 3; ++p) {
        if (kPlanes[p].slider != senderId) continue;
        int32_t position = controls_.GetSliderPosition(senderId);
        // Only the number is refreshed; the thumb is already at this position.
        if (position != live.*kPlanes[p].threshold) {
            live.*kPlanes[p].threshold = position;
            controls_.PostUpdate(kUpdateThresholdTextY + p, 0);
        }
    }
}

bool SettingsDialog::OnCommand(int id, int notification) {
    // Enter and Escape neither close nor change the dialog.
    if (id == kEnterCommand || id == kEscapeCommand) return true;
    // Notifications other than clicks are left to default handling.
    if (notification != kButtonClicked) return false;
    switch (id) {
    case IDC_CANCEL_BUTTON: OnCancelButton(); return true;
    case IDC_OK_BUTTON: OnOkButton(); return true;
    case IDC_ABOUT_BUTTON: OnAboutButton(); return true;
    case IDC_ENABLE_CHECK: OnEnableCheck(); return true;
    case IDC_COMMON_CHECK: OnCommonCheck(); return true;
    case IDC_MV_CHECK: OnMvCheck(); return true;
    case IDC_MC_CHECK_Y: OnMcCheck(&SettingsRecord::Y_MEEnable, id); return true;
    case IDC_MC_CHECK_U: OnMcCheck(&SettingsRecord::U_MEEnable, id); return true;
    case IDC_MC_CHECK_V: OnMcCheck(&SettingsRecord::V_MEEnable, id); return true;
    case IDC_AUTO_CHECK_Y: OnAutoCheck(&SettingsRecord::Y_AutoThreshold, id); return true;
    case IDC_AUTO_CHECK_V: OnAutoCheck(&SettingsRecord::V_AutoThreshold, id); return true;
    case IDC_AUTO_CHECK_U: OnAutoCheck(&SettingsRecord::U_AutoThreshold, id); return true;
    case IDC_DEMO_CHECK: OnDemoCheck(); return true;
    case IDC_HQ_CHECK: OnHighQualityCheck(); return true;
    // Unhandled ids return false, so the caller treats them as not handled.
    default: return false;
    }
}

void SettingsDialog::OnClose() {
    {
        platform::LockGuard guard(shared_.settingsLock);
        // Cancel leads here: the snapshot taken at initialisation replaces the edits, and the
        // destroy then leads to OnDestroy.
        shared_.store.Restore();
    }
    controls_.DestroyWindow();
}

void SettingsDialog::OnDestroy() {
    shared_.demoMode.store(0, std::memory_order_relaxed);  // closing the dialog ends demo mode
    ScreenRect rect = controls_.WindowRect();
    // The position is read while the window still exists; it is what the next PlaceDialog call
    // receives.
    shared_.store.SetDialogPosition(rect.left, rect.top);
}

// An even number of inversions leaves the caption as it was; Flash(4) inverts 8 times and sleeps
// at least 8 * 60 = 480 ms.
void SettingsDialog::Flash(int count) {
    for (int i = 0; i < 2 * count; ++i) {
        controls_.InvertCaption();
        platform::SleepMilliseconds(kFlashIntervalMs);
    }
}

// Only posts, so the close and the restore run once this click handler has returned.
void SettingsDialog::OnCancelButton() { controls_.PostCloseRequest(); }

// Destroys without restoring, so the edits are kept.
void SettingsDialog::OnOkButton() { controls_.DestroyWindow(); }

void SettingsDialog::OnAboutButton() { controls_.RunAboutBox(); }

void SettingsDialog::OnEnableCheck() {
    // BM_CLICK has already toggled the box, so its new state is read before taking the lock.
    int32_t state = controls_.GetCheck(IDC_ENABLE_CHECK);
    platform::LockGuard guard(shared_.settingsLock);
    shared_.store.live.ProcEnable = static_cast<uint32_t>(state);
    controls_.PostUpdate(kUpdateEnabling, 0);
}

void SettingsDialog::OnHighQualityCheck() {
    int32_t state = controls_.GetCheck(IDC_HQ_CHECK);
    {
        platform::LockGuard guard(shared_.settingsLock);
        shared_.store.live.HighQuality = static_cast<uint32_t>(state);
    }
    controls_.PostUpdate(kUpdateEnabling, 0);
}

void SettingsDialog::OnCommonCheck() {
    int32_t state = controls_.GetCheck(IDC_COMMON_CHECK);
    {
        platform::LockGuard guard(shared_.settingsLock);
        shared_.store.SetCommon(state);
    }
    // A full refresh follows, so every control shows the values the store now holds as live.
    controls_.PostUpdate(kUpdateAll, 0);
}

void SettingsDialog::OnMvCheck() {
    // A relaxed atomic store that needs no lock and posts no refresh.
    shared_.mvFlag.store(controls_.GetCheck(IDC_MV_CHECK), std::memory_order_relaxed);
}

void SettingsDialog::OnMcCheck(uint32_t SettingsRecord::*meEnable, int id) {
    int32_t state = controls_.GetCheck(id);
    platform::LockGuard guard(shared_.settingsLock);
    shared_.store.live.*meEnable = static_cast<uint32_t>(state);
    controls_.PostUpdate(kUpdateEnabling, 0);
}

void SettingsDialog::OnAutoCheck(uint32_t SettingsRecord::*autoThreshold, int id) {
    // One aligned word, stored without the lock; the pipeline sees it at its
    // next read.
    settings::StoreRelaxed(shared_.store.live.*autoThreshold, static_cast<uint32_t>(controls_.GetCheck(id)));
    controls_.PostUpdate(kUpdateEnabling, 0);
}

void SettingsDialog::OnDemoCheck() {
    // Read by the pipeline without the lock; OnDestroy clears it again.
    shared_.demoMode.store(controls_.GetCheck(IDC_DEMO_CHECK), std::memory_order_relaxed);
}

}  // namespace ui
