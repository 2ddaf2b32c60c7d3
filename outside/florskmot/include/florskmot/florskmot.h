// florskmot, the firmware upgrade engine: it does all device communication of
// an upgrade for the wizard florsk.  It finds USB devices and COM ports,
// checks upgrade (DFU) files and their comments, and runs the four stages of
// an upgrade (reconfigure, upload, download, manifest) on a thread of its own
// over a COM port (through the host link library), over USB, or over a
// simulated connection, reporting each stage through a callback.  Texts are
// wide strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A wide text.
class CStringX {
public:
    CStringX() = default;
    CStringX(const wchar_t* text) : text_(text ? text : L"") {}
    CStringX(std::wstring text) : text_(std::move(text)) {}
    ~CStringX() = default;

    operator const wchar_t*() const { return text_.c_str(); }
    bool IsEmpty() const { return text_.empty(); }
    const std::wstring& str() const { return text_; }

private:
    std::wstring text_;
};

// A list of wide texts walked by position, as MFC's string list is.
class CStringListX {
    struct Node;

public:
    using POSITION = Node*;

    CStringListX() = default;
    ~CStringListX();
    CStringListX(const CStringListX&) = delete;
    CStringListX& operator=(const CStringListX&) = delete;

    POSITION AddTail(const CStringX& text);
    // The first position; null for an empty list.
    POSITION GetHeadPosition() const { return head_; }
    // The text at the position, which moves to the next (null after the last).
    CStringX& GetNext(POSITION& position);
    const CStringX& GetNext(POSITION& position) const;
    void RemoveAt(POSITION position);
    int GetCount() const { return count_; }
    // The first text; the list must not be empty.
    CStringX& GetHead() { return head_->text; }
    const CStringX& GetHead() const { return head_->text; }
    void RemoveAll();

private:
    struct Node {
        CStringX text;
        Node* previous;
        Node* next;
    };
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int count_ = 0;
};

class Florskmot {
public:
    // Link establishment of a VXSP connection.
    enum Link { LinkDisabled = 0, LinkEnabled = 1, LinkPassive = 2 };
    // The upgrade stages.
    enum Stage { StageNone = 1, StageReconfigure = 2, StageUpload = 3, StageDownload = 4, StageManifest = 5 };

    // The outcome of a stage: true for success, a code and a failure text.
    class Result {
    public:
        enum Code {
            Success = 0,
            Aborted = 1,  // the connection was closed while the stage ran
            NoConnection = 2,  // the module could not be reached
            NoAnswer = 3,  // the module stopped answering
            InvalidFile = 4,  // the upgrade file is not a valid upgrade file
            FileWrite = 5,  // the uploaded firmware could not be saved
            DeviceError = 6,  // the module refused a request (its status in the text)
            UploadUnsupported = 7,  // upload is not supported by the module or its driver
            FirmwareCorrupt = 28,  // the module's existing firmware is corrupt
        };
        Result() = default;
        Result(int code, std::wstring text) : code_(code), text_(std::move(text)) {}
        explicit operator bool() const { return code_ == Success; }
        int GetCode() const { return code_; }
        // Called with true, the failure text (empty on success).
        CStringX operator()(bool failureText) const { return failureText ? CStringX(text_) : CStringX(); }

    private:
        int code_ = Success;
        std::wstring text_;
    };

    // What the engine is doing.
    class Activity {
    public:
        Activity() = default;
        explicit Activity(std::wstring text) : text_(std::move(text)) {}
        CStringX operator()() const { return CStringX(text_); }

    private:
        std::wstring text_;
    };

    class Status {
    public:
        Status() = default;
        Status(int stage, Result result, int percent, Activity activity)
            : stage(stage), result(std::move(result)), percent(percent), activity(std::move(activity)) {}
        int stage = StageNone;
        Result result;
        int percent = 0;
        Activity activity;
    };

    // The receiver of the stage notifications; they may come on any thread.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void StageStarted(uint32_t context, const Status& status) = 0;
        virtual void Progress(uint32_t context, const Status& status) = 0;
        virtual void StageEnded(uint32_t context, const Status& status) = 0;
    };

    // Called once at start, before any other call.
    static void InitDLL();
    // Fills an empty list with the USB devices found; the count.
    static int GetUSBDeviceNames(CStringListX& names);
    // Given the ports of the previous search (none the first time), leaves
    // the names of the ports that exist now; the count.
    static int GetCOMPortNames(CStringListX& names);
    // The baud rates at which the port opens; 0 when it does not.
    static int GetCOMBaudRates(CStringListX& rates, const CStringX& port);
    // Whether the file is a readable, valid upgrade file, with its comment.
    static bool IsDFUFileValid(const CStringX& path);
    static bool IsDFUFileValid(const CStringX& path, CStringX& comment);
    // Rewrites the file's comment (at most 64 characters); false when the
    // file is not a valid upgrade file or cannot be replaced.
    static bool SetDFUFileComment(const CStringX& path, const CStringX& comment);

    Florskmot();
    ~Florskmot();
    Florskmot(const Florskmot&) = delete;
    Florskmot& operator=(const Florskmot&) = delete;

    // Open a connection (closing any other).  A connection that cannot be
    // opened shows as a false StartReconfigure.
    bool CreateUSB(const CStringX& device);
    // A COM port whose protocol and speed are detected.
    bool CreateCOM(const CStringX& port);
    bool CreateCOMVXSP(const CStringX& port, const CStringX& baud, bool hciTunnelling, Link link);
    bool CreateCOMH4(const CStringX& port, const CStringX& baud);
    bool CreateSimulated();

    // The receiver of the notifications and the context handed back with
    // each; null stops them (when this returns, no notification runs).
    void SetCallback(Callback* receiver, uint32_t context = 0);

    // Each starts a stage on the engine's thread; true when it began.  A
    // stage starts only after the previous one ended.
    bool StartReconfigure(bool uploadWanted, bool downloadWanted, const CStringX& downloadFile);
    bool StartUpload(const CStringX& file);
    bool StartDownload(const CStringX& file);
    bool StartManifest();

    bool GetStatus(Status& status) const;
    // Closes the connection, ending a running stage first; the object can
    // be created again.
    void Destroy();

    struct Engine;

private:
    std::unique_ptr<Engine> engine_;
};
