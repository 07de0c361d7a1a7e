-- The message server's memory, shared by the host module that sees the users' chat
-- messages (mod_zalvo_im) and the "wymessage" service that answers archive queries:
-- every chat message between users as it was delivered, with whether its receiver
-- has read it.
local st = require "util.stanza";
local jid = require "util.jid";
local datetime = require "util.datetime";
local json = require "util.json";
local xml = require "util.xml";

local lib = module:require("zalvo_common");
local state = lib.state;
state.im = state.im or { archive = {}, rules = {} };
local im = state.im;

local M = { im = im };

local ARCHIVE_LIMIT = 20000;

-- The archive is also written to a file in the data folder, one JSON record a line,
-- each flushed before the message is acknowledged or delivered: like the service's
-- database it survives a restart of the server, and a kill.
local ARCHIVE_FILE = prosody.paths.data .. "/zalvo-im-archive.jsonl";

local function write_record(record)
	if not im.log then im.log = io.open(ARCHIVE_FILE, "a"); end
	if not im.log then return; end
	im.log:write(json.encode(record), "\n");
	im.log:flush();
end

local function add(entry)
	local archive = im.archive;
	archive[#archive + 1] = entry;
	if #archive > ARCHIVE_LIMIT then table.remove(archive, 1); end
end

local function mark(id, to)
	for _, e in ipairs(im.archive) do
		if e.id == id and e.to == to then e.processed = true; end
	end
end

-- Once per server process: the archive as the last run left it.
if not im.loaded then
	im.loaded = true;
	local f = io.open(ARCHIVE_FILE, "r");
	local text = f and f:read("a") or "";
	if f then f:close(); end
	for line in text:gmatch("[^\n]+") do
		local ok, r = pcall(json.decode, line);
		if ok and type(r) == "table" then
			if r.processed_id then
				mark(r.processed_id, r.to);
			elseif type(r.xml) == "string" then
				local stanza = xml.parse(r.xml);
				if stanza then
					add({ id = r.id, from = r.from, from_full = r.from_full, to = r.to, ms = r.ms,
						stamp = r.stamp, processed = r.processed == true, stanza = stanza });
				end
			end
		end
	end
	-- A record cut off by a kill must not swallow the next one.
	if text ~= "" and text:sub(-1) ~= "\n" then
		local out = io.open(ARCHIVE_FILE, "a");
		if out then out:write("\n"); out:close(); end
	end
end

-- "2030-01-02T03:04:05.678Z" -> milliseconds since 1970; nil when unreadable.
function M.parse_ms(text)
	if not text or text == "" then return nil; end
	local seconds = datetime.parse(text);
	if not seconds then return nil; end
	local fraction = text:match("T%d%d:%d%d:%d%d%.(%d+)") or "0";
	local ms = tonumber((fraction .. "000"):sub(1, 3));
	return seconds * 1000 + ms;
end

-- The server clock: its text (skewed or fixed by tests) and milliseconds.
function M.server_time()
	local text = lib.server_utc_text();
	return text, M.parse_ms(text) or lib.now_ms();
end

function M.append(entry)
	add(entry);
	write_record({ id = entry.id, from = entry.from, from_full = entry.from_full, to = entry.to,
		ms = entry.ms, stamp = entry.stamp, processed = entry.processed and true or false,
		xml = tostring(entry.stanza) });
end

-- The receiver has read the entry.
function M.set_processed(entry)
	entry.processed = true;
	write_record({ processed_id = entry.id, to = entry.to });
end

-- A rule of the message server ("receipts" = "drop": withhold that many receipts).
function M.take_rule(kind)
	return lib.take_rule(im.rules, function(r) return r[kind] ~= nil; end);
end

function M.reset()
	for i = #im.archive, 1, -1 do im.archive[i] = nil; end
	if im.log then im.log:close(); im.log = nil; end
	local f = io.open(ARCHIVE_FILE, "w");
	if f then f:close(); end
	for i = #im.rules, 1, -1 do im.rules[i] = nil; end
end

-- <archive><isProcessed/><content><message/></content></archive>
function M.archive_element(entry)
	return st.stanza("archive")
		:text_tag("isProcessed", entry.processed and "true" or "false")
		:tag("content"):add_child(st.clone(entry.stanza)):up();
end

function M.bare(text)
	return text and jid.bare(text) or nil;
end

return M;
