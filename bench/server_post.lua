-- wrk script: submits the same score again and again, as the game sends it (Token header, no
-- Content-Type). The token comes from the environment; bench/server_bench.sh sets it.
wrk.method = "POST"
wrk.headers["Token"] = os.getenv("QUELAR_BENCH_TOKEN")
wrk.body = '{"points":6190,"hit":4,"time":61500000000,"name":"BENCH","version":"alpha2","date":"0001-01-01T00:00:00Z"}'

local statuses = {}
response = function(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

done = function(summary, latency, requests)
  io.write(string.format("POST p99 latency: %.2f ms\n", latency:percentile(99) / 1000))
end
