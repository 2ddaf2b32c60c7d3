// The engine object: one connection, the stages run one at a time on a
// thread of the engine's own, and the notifications of each stage.
#include "florskmot/florskmot.h"

#include "connection.h"
#include "dfuclient.h"
#include "dfufile.h"

#include "hostlink/questions.h"
#include "hostlink/text.h"
#include "hostlink/uart.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace florskmot;
using Result = Florskmot::Result;

// --- texts and lists -------------------------------------------------------

CStringListX::~CStringListX() { RemoveAll(); }

// The returned position is the node itself and stays valid until that node is removed.
CStringListX::POSITION CStringListX::AddTail(const CStringX& text) {
    Node* node = new Node{text, tail_, nullptr};
    if (tail_)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    ++count_;
    return node;
}

// The position must not be null; it moves on to the next node, null after the tail.
CStringX& CStringListX::GetNext(POSITION& position) {
    Node* node = position;
    position = node->next;
    return node->text;
}

const CStringX& CStringListX::GetNext(POSITION& position) const {
    Node* node = position;
    position = node->next;
    return node->text;
}

// Unlinks by repointing the neighbours, or head_ or tail_ when the node is at an end.
void CStringListX::RemoveAt(POSITION position) {
    if (!position)
        return;
    (position->previous ? position->previous->next : head_) = position->next;
    (position->next ? position->next->previous : tail_) = position->previous;
    delete position;
    --count_;
}

// Removes from the head until the list is empty, which brings count_ back to 0.
void CStringListX::RemoveAll() {
    while (head_)
        RemoveAt(head_);
}

// --- the engine ---------------------------------------------------------

struct Florskmot::Engine {
    enum class Kind { None, Serial, Simulated, Usb };

    ~Engine() { close(); }

    // The connection of the last Create call; null when it could not be made.
    std::unique_ptr<Connection> connection;
    Kind kind = Kind::None;
    std::wstring where;  // the port or device, for the failure texts
    // Set by the reconfigure stage after a successful connect and cleared by close; upload,
    // download and manifest refuse to start without it, and a reconfigure on a connected engine
    // skips connect.
    std::atomic<bool> connected{false};
    SimulationScript script;

    std::thread worker;
    // Set by start before the thread begins and cleared by run before StageEnded; it alone keeps a
    // second stage from starting.
    std::atomic<bool> running{false};

    mutable std::mutex statusLock;
    Status status;

    // Held while a notification runs, so that SetCallback(null) returns only
    // when none runs any more.
    std::mutex callbackLock;
    Callback* callback = nullptr;
    uint32_t context = 0;

    // Cancel comes first so that a waiting exchange on the worker ends at once; the connection is
    // freed only after join, because the worker uses it until it returns.
    void close() {
        if (connection)
            connection->cancel();
        join();
        connection.reset();
        kind = Kind::None;
        connected = false;
    }

    void join() {
        if (worker.joinable())
            worker.join();
    }

    // Any earlier connection and stage end first; the status is reset so GetStatus no longer shows
    // the old stage.
    void open(Kind k, const std::wstring& name, std::unique_ptr<Connection> c) {
        close();
        kind = k;
        where = name;
        connection = std::move(c);
        std::lock_guard<std::mutex> hold(statusLock);
        status = Status();
    }

    template <typename Call>
    void notify(Call call) {
        // The status is copied and statusLock released before the callback runs, so a receiver can
        // call GetStatus; the callback runs under callbackLock, which is what SetCallback waits
        // on.
        Status copy;
        {
            std::lock_guard<std::mutex> hold(statusLock);
            copy = status;
        }
        std::lock_guard<std::mutex> hold(callbackLock);
        if (callback)
            call(*callback, context, copy);
    }

    void progress(int percent, const std::wstring& activity) {
        {
            std::lock_guard<std::mutex> hold(statusLock);
            status.percent = percent;
            status.activity = Activity(activity);
        }
        notify([](Callback& c, uint32_t ctx, const Status& s) { c.Progress(ctx, s); });
    }

    // Starts a stage: false when a stage runs, there is no connection, or
    // the script says the stage does not start.
    bool start(int stage, std::function<Result(DfuClient&, const Report&)> work) {
        if (running || !connection || (kind == Kind::Simulated && script.falseStartStage == stage))
            return false;
        // A finished worker must be joined before a new thread is assigned to worker: assigning to
        // a joinable std::thread terminates the program.
        join();
        {
            std::lock_guard<std::mutex> hold(statusLock);
            status = Status(stage, Result(), 0, Activity());
        }
        running = true;
        // The thread holds this, so the Engine must outlive it; close, called by Destroy and
        // ~Engine, joins it.
        worker = std::thread([this, stage, work = std::move(work)] { run(stage, work); });
        return true;
    }

    void run(int, const std::function<Result(DfuClient&, const Report&)>& work) {
        notify([](Callback& c, uint32_t ctx, const Status& s) { c.StageStarted(ctx, s); });
        const Report report = [this](int percent, const std::wstring& activity) { progress(percent, activity); };
        DfuClient client(*connection);
        Result result = work(client, report);
        {
            std::lock_guard<std::mutex> hold(statusLock);
            status.result = result;
            // A successful stage ends at 100 percent whatever its last report said; a failure
            // keeps the last percent.
            if (result)
                status.percent = 100;
        }
        running = false;
        notify([](Callback& c, uint32_t ctx, const Status& s) { c.StageEnded(ctx, s); });
    }
};

Florskmot::Florskmot() : engine_(std::make_unique<Engine>()) {}

Florskmot::~Florskmot() = default;

void Florskmot::InitDLL() {}

// Appends without clearing, so the count includes names already in the list.
int Florskmot::GetUSBDeviceNames(CStringListX& names) {
    for (const std::wstring& name : usbDeviceNames())
        names.AddTail(CStringX(name));
    return names.GetCount();
}

int Florskmot::GetCOMPortNames(CStringListX& names) {
    // The ports of the previous search give way to those that exist now.
    names.RemoveAll();
    for (const std::string& port : hostlink::listComPorts()) {
        if (port.rfind("pipe", 0) == 0)
            continue;  // pipes carry no COM port settings
        names.AddTail(CStringX(wideFromUtf8(port)));
    }
    return names.GetCount();
}

int Florskmot::GetCOMBaudRates(CStringListX& rates, const CStringX& port) {
    rates.RemoveAll();
    // The port name goes to the host link library as UTF-8; each answer of its baud-rate question
    // becomes one entry.
    const hostlink::Question question = hostlink::baudRateQuestion(pathFromWide(port.str()).string());
    for (auto answer = question.answersBegin(); answer != question.answersEnd(); ++answer)
        rates.AddTail(CStringX(wideFromUtf8(answer->value)));
    return rates.GetCount();
}

bool Florskmot::IsDFUFileValid(const CStringX& path) { return checkUpgradeFile(pathFromWide(path.str())); }

bool Florskmot::IsDFUFileValid(const CStringX& path, CStringX& comment) {
    std::wstring text;
    const bool valid = checkUpgradeFile(pathFromWide(path.str()), &text);
    comment = CStringX(text);
    return valid;
}

bool Florskmot::SetDFUFileComment(const CStringX& path, const CStringX& comment) {
    return setUpgradeFileComment(pathFromWide(path.str()), comment.str());
}

bool Florskmot::CreateUSB(const CStringX& device) {
    engine_->open(Engine::Kind::Usb, device.str(), makeUsbConnection(device.str()));
    return engine_->connection != nullptr;
}

bool Florskmot::CreateCOM(const CStringX& port) {
    SerialSettings settings;
    settings.port = pathFromWide(port.str()).string();
    // A port that does not open leaves no connection, so this returns false and every stage
    // refuses to start.
    engine_->open(Engine::Kind::Serial, port.str(),
                  serialPortOpens(settings.port) ? makeSerialConnection(settings) : nullptr);
    return engine_->connection != nullptr;
}

bool Florskmot::CreateCOMVXSP(const CStringX& port, const CStringX& baud, bool hciTunnelling, Link link) {
    SerialSettings settings;
    settings.port = pathFromWide(port.str()).string();
    settings.protocol = SerialSettings::kVxsp;
    // wcstoul reads leading decimal digits: "115200" gives 115200, "fast" gives 0, which makes the
    // port unusable.
    settings.baud = static_cast<uint32_t>(std::wcstoul(baud, nullptr, 10));
    settings.tunnel = hciTunnelling;
    settings.link = link;
    const bool usable = settings.baud > 0 && serialPortOpens(settings.port);
    engine_->open(Engine::Kind::Serial, port.str(), usable ? makeSerialConnection(settings) : nullptr);
    return engine_->connection != nullptr;
}

bool Florskmot::CreateCOMH4(const CStringX& port, const CStringX& baud) {
    SerialSettings settings;
    settings.port = pathFromWide(port.str()).string();
    settings.protocol = SerialSettings::kH4;
    settings.baud = static_cast<uint32_t>(std::wcstoul(baud, nullptr, 10));
    const bool usable = settings.baud > 0 && serialPortOpens(settings.port);
    engine_->open(Engine::Kind::Serial, port.str(), usable ? makeSerialConnection(settings) : nullptr);
    return engine_->connection != nullptr;
}

bool Florskmot::CreateSimulated() {
    // The script is read anew on each call, so a changed FLORSKMOT_SIMULATION takes effect at the
    // next connection; start consults the stored copy for a false start.
    const SimulationScript script = simulationScript();
    engine_->open(Engine::Kind::Simulated, L"the simulated module", makeSimulatedConnection(script));
    engine_->script = script;
    return true;
}

void Florskmot::SetCallback(Callback* receiver, uint32_t context) {
    // Receiver and context change together under the lock, so a notification never pairs a new
    // receiver with an old context.
    std::lock_guard<std::mutex> hold(engine_->callbackLock);
    engine_->callback = receiver;
    engine_->context = context;
}

// Whether an upload is wanted changes nothing here: a module that cannot
// upload refuses in the upload stage, where the wizard can go on without it.
bool Florskmot::StartReconfigure(bool, bool downloadWanted, const CStringX& downloadFile) {
    // The path is converted before the thread starts; the stage captures it, downloadWanted and
    // the engine pointer by value.
    const std::filesystem::path file = pathFromWide(downloadFile.str());
    Engine* engine = engine_.get();
    return engine_->start(StageReconfigure, [=](DfuClient& client, const Report& report) {
        // The download file is checked before connecting, so a bad file fails the stage without
        // contacting the module.
        if (downloadWanted && !checkUpgradeFile(file))
            return Result(Result::InvalidFile, L"File: " + wideFromUtf8(file.string()) +
                                                   L". Problem: not a valid upgrade file, or it cannot be read.");
        if (!engine->connected) {
            std::wstring problem;
            // Each message from link establishment is reported at 0 percent.
            if (!engine->connection->connect([&](const std::wstring& text) { report(0, text); }, problem))
                return Result(Result::NoConnection, L"Connection: " + engine->where + L". Problem: " + problem);
            engine->connected = true;
        }
        return client.enterUpgradeMode(report);
    });
}

bool Florskmot::StartUpload(const CStringX& file) {
    const std::filesystem::path path = pathFromWide(file.str());
    // Only a reconfigure that connected makes this and the other later stages possible.
    return engine_->connected && engine_->start(StageUpload, [path](DfuClient& client, const Report& report) {
        return client.upload(path, report);
    });
}

bool Florskmot::StartDownload(const CStringX& file) {
    const std::filesystem::path path = pathFromWide(file.str());
    return engine_->connected && engine_->start(StageDownload, [path](DfuClient& client, const Report& report) {
        return client.download(path, report);
    });
}

bool Florskmot::StartManifest() {
    return engine_->connected && engine_->start(StageManifest, [](DfuClient& client, const Report& report) {
        return client.manifest(report);
    });
}

// The copy is taken under the lock; the return value tells whether a connection exists, not
// whether the stage succeeded.
bool Florskmot::GetStatus(Status& status) const {
    std::lock_guard<std::mutex> hold(engine_->statusLock);
    status = engine_->status;
    return engine_->connection != nullptr;
}

void Florskmot::Destroy() { engine_->close(); }
