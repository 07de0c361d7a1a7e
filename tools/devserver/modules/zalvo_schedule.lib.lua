-- Schedules: each has an id, its creator, a start (seconds since 1970), a text, its
-- receivers and each receiver's own reminder. Only the creator and the receivers
-- see a schedule; only the creator changes or deletes it. Shared by the
-- "wyschedule" service and its control commands.
local st = require "util.stanza";

local lib = module:require("zalvo_common");

local M = {};
M.NS = "/ruv/schedule";
M.service_jid = "wyschedule." .. lib.domain;

-- items: id -> schedule. days: user -> day number -> ids of the schedules the user
-- saw start on that day (in the order they came; an entry may be stale after a change
-- or deletion, and is checked against the item when read). A month's question reads
-- only the user's days in its range, not every schedule there is.
local function fresh() return { next = 1, items = {}, days = {} }; end

function M.get()
	lib.state.schedules = lib.state.schedules or fresh();
	return lib.state.schedules;
end

function M.reset() lib.state.schedules = fresh(); end

local DAY = 86400;
local function day_of(time) return time // DAY; end

-- Files the schedule under its day for its creator and each receiver; call after it
-- is stored and after its time or receivers change.
function M.index(item)
	local days = M.get().days;
	local day = day_of(item.time);
	local function file(user)
		local by_day = days[user];
		if not by_day then by_day = {}; days[user] = by_day; end
		local list = by_day[day];
		if not list then list = {}; by_day[day] = list; end
		if list[#list] ~= item.id then list[#list + 1] = item.id; end
	end
	file(item.creator);
	for _, r in ipairs(item.receivers) do file(r); end
end

-- Stores a new schedule and files it.
function M.add(item)
	M.get().items[item.id] = item;
	M.index(item);
end

-- The ids of the schedules `user` may see with from <= time < to, by day and, within
-- a day, in the order they came. Reads the user's days of the range (or, for a range
-- longer than the user has days, each of the user's days once).
function M.query(user, from, to)
	local all = M.get();
	local by_day = all.days[user];
	local ids = {};
	if not by_day or to <= from then return ids; end
	local first, last = day_of(from), day_of(to - 1);
	local days = {};
	local count = 0;
	for _ in pairs(by_day) do count = count + 1; if count > last - first then break; end end
	if count > last - first then
		for d = first, last do if by_day[d] then days[#days + 1] = d; end end
	else
		for d in pairs(by_day) do if d >= first and d <= last then days[#days + 1] = d; end end
		table.sort(days);
	end
	local seen = {};
	for _, d in ipairs(days) do
		for _, id in ipairs(by_day[d]) do
			local item = all.items[id];
			if item and not seen[id] and item.time >= from and item.time < to
				and day_of(item.time) == d and M.visible(item, user) then
				seen[id] = true;
				ids[#ids + 1] = id;
			end
		end
	end
	return ids;
end

-- A whole number from an attribute, or nil.
function M.integer(text)
	if type(text) ~= "string" or not text:match("^%-?%d+$") then return nil; end
	return math.tointeger(tonumber(text));
end

function M.is_receiver(item, user)
	for _, r in ipairs(item.receivers) do if r == user then return true; end end
	return false;
end

function M.visible(item, user)
	return item.creator == user or M.is_receiver(item, user);
end

-- The schedule element as `user` sees it (with the user's own reminder).
function M.element(item, user)
	local remind = item.remind[user] or { type = 0, before = 0 };
	local el = st.stanza("schedule", {
		id = item.id, creator = item.creator, time = tostring(item.time),
		remindType = tostring(remind.type), remindBefore = tostring(remind.before),
	});
	el:tag("content"):text(item.content):up();
	for _, r in ipairs(item.receivers) do el:tag("receiver", { jid = r }):up(); end
	return el;
end

-- The same element as text, written directly: a month's answer writes thousands of
-- them, and building each as a stanza first costs several times more.
local escape = st.xml_escape;
function M.element_text(item, user)
	local remind = item.remind[user] or { type = 0, before = 0 };
	local parts = {
		"<schedule id='", escape(item.id), "' creator='", escape(item.creator), "' time='",
		tostring(item.time), "' remindType='", tostring(remind.type), "' remindBefore='",
		tostring(remind.before), "'>",
		item.content == "" and "<content/>" or "<content>" .. escape(item.content) .. "</content>",
	};
	for _, r in ipairs(item.receivers) do
		parts[#parts + 1] = "<receiver jid='" .. escape(r) .. "'/>";
	end
	parts[#parts + 1] = "</schedule>";
	return table.concat(parts);
end

-- Text, start and receivers of a schedule element; nil and a reason when unusable.
function M.read(element)
	if not element then return nil, "no schedule"; end
	local time = M.integer(element.attr.time);
	if not time then return nil, "no time"; end
	local content = element:get_child_text("content") or "";
	local receivers, seen = {}, {};
	for r in element:childtags("receiver") do
		local jid = lib.user_jid(r.attr.jid or "");
		if jid and not seen[jid] then
			seen[jid] = true;
			receivers[#receivers + 1] = jid;
		end
	end
	if #receivers == 0 then return nil, "no receivers"; end
	return { time = time, content = content, receivers = receivers };
end

-- A push to every connection of each user in `users`: tag addSchedule or
-- updateSchedule with the schedule as that user sees it, deleteSchedule with the id.
function M.push(users, tag, item)
	local delivered = 0;
	for _, user in ipairs(users) do
		local payload;
		if tag == "deleteSchedule" then
			payload = st.stanza("deleteSchedule", { id = item.id });
		else
			payload = st.stanza(tag):add_child(M.element(item, user));
		end
		local msg = lib.event_message(user, M.NS, payload, M.service_jid);
		delivered = delivered + lib.deliver(user, msg);
	end
	return delivered;
end

return M;
