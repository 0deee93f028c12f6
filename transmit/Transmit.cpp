// TRANSMIT: read a dump file whole, check that it is a whole SysEx dump, and
// send it to the chosen output port as one long message.
#include <cstdio>
#include <cstring>

#include <QComboBox>
#include <QFile>
#include <QPushButton>

#include "app/Controls.h"
#include "app/PortErrorBox.h"
#include "app/TaskIcon.h"
#include "app/Unit1.h"
#include "midi/Log.h"
#include "midi/TransferState.h"
#include "transmit/ReadDumpFile.h"
#include "transmit/SendLongMessage.h"
#include "transmit/WholeSysEx.h"
#include "vcl/FileDialogs.h"
#include "vcl/Memo.h"

namespace {

void ReleaseDataBuf() {
    ReleaseBlock(DataBuf);
    DataBuf = nullptr;
}

// Why the file read into DataBuf must not be sent, as its status line; empty
// when it may be. A file larger than the block would go out cut, and one that
// is not whole SysEx would put notes, resets or half a message into the
// instrument: neither is sent.
QString Refusal(FileRead read) {
    switch (read) {
    case FileRead::Ok:
        return IsWholeSysEx(DataBuf, DataLen.load()) ? QString() : QStringLiteral("TRANSMIT:not a SysEx dump");
    case FileRead::Failed: return QStringLiteral("TRANSMIT:failed to read the data");
    case FileRead::CloseFailed: return QStringLiteral("TRANSMIT:failed to close the file");
    case FileRead::TooLarge: return QStringLiteral("TRANSMIT:the file is larger than %1byte").arg(DataBlockSize);
    }
    return QStringLiteral("TRANSMIT:failed to read the data");
}

}  // namespace

void TForm1::Button1Click(QObject*) {
    DevId = static_cast<UINT>(ComboBox1->itemData(ComboBox1->currentIndex()).toInt());
    SetRunningTransfer(Transfer::Transmission);
    EnableControls(*this);
    vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:start"));

    // Whatever happens, RECEIVE comes back when its list has a selection.
    const auto end = [this] {
        SetRunningTransfer(Transfer::None);
        EnableControls(*this);
    };

    if (!OpenDialog1->Execute()) {
        vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:canceled"));
        return end();
    }
    const QString fileName = OpenDialog1->FileName;
    FILE* file = std::fopen(QFile::encodeName(fileName).constData(), "rb");
    if (!file) {
        vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:can not open the file(") + fileName + ")");
        return end();
    }

    DataBuf = TakeBlock();
    DataLen.store(0);
    FileRead read = FileRead::Failed;
    if (DataBuf) {
        std::uint32_t length = 0;
        read = ReadDumpFile(file, DataBuf, DataBlockSize, length);
        DataLen.store(length);
    } else {
        std::fclose(file);
    }
    if (const QString refused = Refusal(read); !refused.isEmpty()) {
        qCDebug(zuxTransmit) << "not sent:" << fileName << "read" << DataLen.load() << "bytes;" << refused;
        ReleaseDataBuf();
        vcl::MemoLinesAdd(Memo1, refused);
        return end();
    }

    qCDebug(zuxTransmit) << "read" << DataLen.load() << "bytes from" << fileName << "for"
                         << ComboBox1->currentText();

    // The port's news wakes the window while it sleeps through the send.
    OutputNews news;
    HMIDIOUT hMidiOut = nullptr;
    LastResult = midiOutOpen(&hMidiOut, DevId, reinterpret_cast<DWORD_PTR>(&OutputNews::Proc),
                             reinterpret_cast<DWORD_PTR>(&news), CALLBACK_FUNCTION);
    if (LastResult != MMSYSERR_NOERROR) {
        ShowPortError(PortKind::Output, LastResult);
        ReleaseDataBuf();
        vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:canceled"));
        return end();
    }

    std::memset(&MidiHdr, 0, sizeof MidiHdr);
    MidiHdr.lpData = reinterpret_cast<LPSTR>(DataBuf);
    MidiHdr.dwBufferLength = DataLen.load();
    MidiHdr.dwFlags = 0;
    vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:executing"));

    TaskIcon& icon = taskIcon();
    const double length = MidiHdr.dwBufferLength;
    icon.showProgress(0.0);
    const bool sent = SendLongMessage(hMidiOut, MidiHdr, news, [&](DWORD out) { icon.showProgress(out / length); });
    icon.hideProgress();
    qCDebug(zuxTransmit) << (sent ? "sent" : "failed after") << MidiHdrOffset(MidiHdr) << "of"
                         << MidiHdr.dwBufferLength << "bytes of" << fileName;
    if (sent) {
        midiOutUnprepareHeader(hMidiOut, &MidiHdr, sizeof(MIDIHDR));
        ReleaseDataBuf();
        midiOutReset(hMidiOut);
        midiOutClose(hMidiOut);
        vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:completed(%1byte)").arg(DataLen.load()));
    } else {
        // The reset hands the header back, so the block is free to go.
        midiOutReset(hMidiOut);
        midiOutUnprepareHeader(hMidiOut, &MidiHdr, sizeof(MIDIHDR));
        ReleaseDataBuf();
        midiOutClose(hMidiOut);
        vcl::MemoLinesAdd(Memo1, QStringLiteral("TRANSMIT:failed to send the data"));
    }
    end();
}
