-- The game servers this build knows. TAMLO_GAME_SERVER (HOST:PORT) points a development build at
-- another server; the default is the demo server on this machine.
local address = os.getenv("TAMLO_GAME_SERVER") or "127.0.0.1:8990"
local host, port = address:match("^(.+):(%d+)$")
if not host then return {} end
return { { host = host, port = tonumber(port) } }
