#pragma once

/** Where the stream is. Only `streaming` lets the audio thread fill the capture FIFO. */
enum class StreamState : int
{
    stopped = 0,
    connecting = 1,
    reconnecting = 2,
    streaming = 3,
    error = 4
};

/** The last failure of a stream; the text of `startFailed` is kept beside it. */
enum class StreamErrorKind : int
{
    none = 0,
    serverUnreachable = 1,
    startFailed = 2
};
