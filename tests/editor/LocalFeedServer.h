/*
 * Answers HTTP requests on a background thread, one connection at a time. Each request is read up
 * to the blank line that ends its headers, recorded, and answered with the status and body in
 * force at that moment. The test's thread and the server thread share these values under one lock.
 * Until answer() is called, the reply is a 404 with an empty body.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace qftest
{
// A one-page HTTP server on 127.0.0.1 for the update check: every request gets the answer set
// last, after an optional delay. It stops when destroyed.
class LocalFeedServer : private juce::Thread
{
public:
    LocalFeedServer() : juce::Thread ("Local feed server")
    {
        // Port 0 lets the system pick a free port, which base() reads back. If binding fails, the
        // thread never starts and isListening() stays false.
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LocalFeedServer() override
    {
        // Set before the close, so that run() leaves its loop when the accept returns null instead
        // of trying again.
        signalThreadShouldExit();
        listener.close(); // wakes the accept
        stopThread (5000);
    }

    bool isListening() const { return isThreadRunning(); }
    juce::String base() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/releases"; }

    void answer (int status, const juce::String& body, int delayMs = 0)
    {
        const juce::ScopedLock sl (lock);
        answerStatus = status;
        answerBody = body;
        answerDelayMs = delayMs;
    }

    juce::String lastRequest() const
    {
        const juce::ScopedLock sl (lock);
        return request;
    }

    int requestCount() const { return requests.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client == nullptr || threadShouldExit())
                continue;

            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::String received;
        char buffer[1024];

        while (! received.contains ("\r\n\r\n") && client.waitUntilReady (true, 2000) == 1)
        {
            const int n = client.read (buffer, (int) sizeof (buffer), false);

            if (n <= 0)
                break;

            received += juce::String::fromUTF8 (buffer, n);
        }

        int status, delayMs;
        juce::String body;
        {
            // Copied here so the lock is free during the delay; an answer() call made meanwhile
            // affects only later requests.
            const juce::ScopedLock sl (lock);
            request = received;
            status = answerStatus;
            body = answerBody;
            delayMs = answerDelayMs;
        }
        // Raised after the request is stored, so whoever sees the new count can already read that
        // request.
        ++requests;

        // Short sleeps let the destructor interrupt a long delay; 25 ms becomes three sleeps of
        // 10.
        for (int waited = 0; waited < delayMs && ! threadShouldExit(); waited += 10)
            juce::Thread::sleep (10);

        if (threadShouldExit())
            return; // the asker may be gone, and writing to a closed socket raises SIGPIPE

        // Content-Length counts UTF-8 bytes, not characters: "é" counts as 2.
        const auto bytes = body.toStdString();
        const juce::String head = "HTTP/1.1 " + juce::String (status) + " Test\r\nContent-Type: application/json\r\nContent-Length: " + juce::String ((int) bytes.size()) + "\r\nConnection: close\r\n\r\n";
        client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
        client.write (bytes.data(), (int) bytes.size());
    }

    juce::StreamingSocket listener;
    juce::CriticalSection lock;
    int answerStatus = 404, answerDelayMs = 0;
    juce::String answerBody, request;
    std::atomic<int> requests { 0 };
};
} // namespace qftest
