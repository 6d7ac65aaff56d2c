/// @file
/// ZtDbRecordingFailure: the exception the recording doubles throw when a test asks them
/// to fail by throwing.
#ifndef ZTDBRECORDINGFAILURE_I_H
#define ZTDBRECORDINGFAILURE_I_H

#include <stdexcept>
#include <string>

/// The exception the recording doubles throw when a test asks them to fail by throwing.
class ZtDbRecordingFailure : public std::runtime_error {
public:
    /// `what` names the operation that threw, such as "delete_object" or "clone".
    explicit ZtDbRecordingFailure(const std::string& what) : std::runtime_error(what) {}
};

#endif
