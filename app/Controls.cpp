/*
 * Keeps which transfer runs in one file-local value, and derives each button's enabled state from
 * it, the two port selections and the stop request.
 */
#include "app/Controls.h"

#include <QComboBox>
#include <QPushButton>

#include "app/Unit1.h"
#include "midi/TransferState.h"
#include "vcl/BitBtn.h"

namespace {

Transfer running = Transfer::None;

}  // namespace

Transfer RunningTransfer() { return running; }

void SetRunningTransfer(Transfer transfer) { running = transfer; }

void EnableControls(TForm1& form) {
    const bool receiving = running == Transfer::Reception;
    const bool transmitting = running == Transfer::Transmission;
    form.Button2->setEnabled(!receiving && !transmitting && form.ComboBox2->currentIndex() != -1);
    form.Button1->setEnabled(!receiving && form.ComboBox1->currentIndex() != -1);
    form.Button3->setEnabled(!receiving);
    // STOP stays clickable only until it is clicked: once StopRequest is nonzero, it greys out
    // while the reception winds down.
    form.BitBtn1->setEnabled(receiving && StopRequest.load() == 0);
}
