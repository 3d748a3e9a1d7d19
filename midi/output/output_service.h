// The MIDI output service every backend implements: the operations the dialog and the
// command-line tool rely on, with WinMM's result numbers, header fields and flag bits, so
// that one set of callers runs unchanged over ALSA, JACK, WinMM and the in-memory backend.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zepo::midi {

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using MMRESULT = std::uint32_t;

// An open device; 0 means none.
using HMIDIOUT = std::uintptr_t;

// Result numbers, with WinMM's values. A backend maps its native errors onto these and
// keeps the native text for diagnostics (OutputService::LastErrorText).
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
inline constexpr MMRESULT MMSYSERR_BADDB = 14;
inline constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
inline constexpr MMRESULT MMSYSERR_READERROR = 16;
inline constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
inline constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
inline constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
inline constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
inline constexpr MMRESULT MIDIERR_NOMAP = 66;
inline constexpr MMRESULT MIDIERR_NOTREADY = 67;
inline constexpr MMRESULT MIDIERR_NODEVICE = 68;
inline constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;

// All bits set: the service's mapper. Backends without a mapper refuse it with a clear error.
inline constexpr UINT MIDI_MAPPER = 0xFFFFFFFFu;

// Header flag bits, with WinMM's values.
inline constexpr DWORD MHDR_DONE = 0x00000001;
inline constexpr DWORD MHDR_PREPARED = 0x00000002;
inline constexpr DWORD MHDR_INQUEUE = 0x00000004;
inline constexpr DWORD MHDR_ISSTRM = 0x00000008;

// Names up to 512 characters: Linux services report "client:port" names far longer than
// WinMM's 31, and cutting them would make distinct ports look alike. 512 holds the longest
// full port name either JACK library gives (jack_port_name_size(), terminator included: 321
// on jack2, 513 on PipeWire); ALSA's client and port names are 63 characters each.
inline constexpr std::size_t kMaxDeviceNameLength = 512;

struct MIDIOUTCAPSA {
    char szPname[kMaxDeviceNameLength + 1] = {};
};

// A long message's header. From LongMsg until MHDR_DONE is set the buffer and the header
// belong to the backend: the caller must not change or release either. The backend may set
// the flags and the progress from its own thread, hence the atomics.
struct MIDIHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    DWORD_PTR dwUser = 0;
    std::atomic<DWORD> dwFlags{0};
    MIDIHDR* lpNext = nullptr;
    DWORD_PTR reserved = 0;
    // Bytes of the buffer the backend has handed on so far (progress; 0 until it starts).
    std::atomic<DWORD> dwOffset{0};
    DWORD_PTR dwReserved[8] = {};
    // Set by the backend before MHDR_DONE: 0 when every byte was handed on, otherwise the
    // error that ended the transfer (server gone, reset). Not a WinMM field: WinMM cannot say.
    std::atomic<MMRESULT> dwResult{0};
};

inline constexpr UINT kMidiHdrSize = static_cast<UINT>(sizeof(MIDIHDR));

// The time a backend needs to hand on a long message, by its pacing. The bounded wait for
// MHDR_DONE grows with it.
using Budget = std::chrono::nanoseconds;

class OutputService {
  public:
    virtual ~OutputService() = default;

    // The backend's run-time name ("alsa", "jack", "winmm", "memory").
    virtual std::string_view Name() const = 0;

    virtual UINT GetNumDevs() = 0;
    virtual MMRESULT GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) = 0;
    // No callback: the caller polls the header's MHDR_DONE.
    virtual MMRESULT Open(HMIDIOUT* handle, UINT deviceId) = 0;
    virtual MMRESULT ShortMsg(HMIDIOUT handle, DWORD message) = 0;
    virtual MMRESULT PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) = 0;
    virtual MMRESULT LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) = 0;
    virtual MMRESULT UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) = 0;
    // Abandons every pending long message on the handle and marks its header done.
    virtual MMRESULT Reset(HMIDIOUT handle) = 0;
    virtual MMRESULT Close(HMIDIOUT handle) = 0;

    // How long handing on a long message of `bytes` bytes takes at the backend's pacing.
    virtual Budget TransferBudget(std::size_t bytes) const = 0;

    // The native reason behind the last failed call on this service ("" when none).
    virtual std::string LastErrorText() const = 0;
};

}  // namespace zepo::midi
