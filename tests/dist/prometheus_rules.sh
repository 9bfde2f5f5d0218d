#!/usr/bin/env bash
# Usage: prometheus_rules.sh SOURCE_DIR
# The shipped Prometheus files under dist/prometheus, checked by Prometheus's
# own tool: the alert rules parse, their unit tests pass, and the example
# scrape configuration is valid both as shipped and with its commented
# Alertmanager and basic_auth stanzas switched on.
set -euo pipefail
src="$1"
dir="$src/dist/prometheus"
if ! command -v promtool >/dev/null; then
  echo "promtool is missing: skipped"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() {
  local out
  out="$("$@" 2>&1)" || fail "$*: $out"
  echo "$out"
}

run promtool check rules "$dir/qvmirelta-rules.yml"
run promtool test rules "$dir/qvmirelta-rules.test.yml"

# Every alert carries what a pager needs: a hold time, a severity the
# receivers route on, and a summary and description that name the player.
awk '
  function check() {
    if (name == "") return
    if (!hold) bad = bad " " name ":for"
    if (!severity) bad = bad " " name ":severity"
    if (!summary) bad = bad " " name ":summary"
    if (!description) bad = bad " " name ":description"
  }
  /^ *- alert:/ { check(); name = $3; hold = severity = summary = description = 0; count++ }
  /^ *for: [0-9]+[smh]$/ { hold = 1 }
  /^ *severity: (critical|warning)$/ { severity = 1 }
  /^ *summary: .*\$labels\.instance/ { summary = 1 }
  /^ *description: / { description = 1 }
  END { check(); if (bad != "") { print "incomplete:" bad; exit 1 } print count " alerts complete" }
' "$dir/qvmirelta-rules.yml" || fail "an alert lacks for, severity or annotations"
for alert in $(awk '/^ *- alert:/ { print $3 }' "$dir/qvmirelta-rules.yml"); do
  grep -q "alertname: $alert\$" "$dir/qvmirelta-rules.test.yml" || fail "$alert has no unit test"
done

# The example names the rule file by a relative path, which Prometheus
# resolves against the configuration's own folder: check it where it lies,
# from another working folder.
(cd "$tmp" && run promtool check config "$dir/prometheus.yml")
# The stanzas a station switches on by removing the comment signs.
cp "$dir/prometheus.yml" "$dir/qvmirelta-rules.yml" "$tmp/"
sed -i -E 's/^( *)# (basic_auth:|  username:|  password_file:|alerting:|  alertmanagers:|    - static_configs:|        - targets:)/\1\2/' \
  "$tmp/prometheus.yml"
grep -q '^    basic_auth:' "$tmp/prometheus.yml" || fail "no basic_auth stanza to switch on"
grep -q '^alerting:' "$tmp/prometheus.yml" || fail "no alerting stanza to switch on"
run promtool check config "$tmp/prometheus.yml"
echo "rules, their tests and the example configuration checked"
