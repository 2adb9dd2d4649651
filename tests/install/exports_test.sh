#!/usr/bin/env bash
# libkorvo exports its own API and nothing of the standard library's (members, type information, local
# statics of std:: and __gnu_cxx:: templates) or of its implementation (the USB link, the frame receiver).
# Usage: exports_test.sh <libkorvo.so>
set -euo pipefail
fail() { echo "exports test: $*" >&2; exit 1; }
exported=$(nm -D --defined-only "$1" | awk '{print $3}')
demangled=$(c++filt <<<"$exported")
for symbol in 'KorvoClient::KorvoClient(' 'KorvoTransport::list_attached(' 'korvo_event_args('; do
    grep -qF "$symbol" <<<"$demangled" || fail "$1 does not export $symbol...)"
done
foreign=$( (grep -E '^_Z(Z?NK?|T[VIS]N?|GVZ?NK?)?(St|S[abdios]|9__gnu_cxx)' <<<"$exported" || true
            grep -E '^(KorvoUsbLink|KorvoFrameReceiver)::' <<<"$demangled" || true) | head -5)
[ -z "$foreign" ] || fail "$1 exports what is not its API, e.g.
$(c++filt <<<"$foreign")"
echo "exports test: passed"
