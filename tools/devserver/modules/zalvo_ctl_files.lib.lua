-- Control commands of the file store (mod_zalvo_files), merged into /devctl.
local orglib = module:require("zalvo_org");
local fileslib = module:require("zalvo_files");
local vfslib = module:require("zalvo_vfs");
local lib = module:require("zalvo_common");

local commands = {};

-- A valid download token without an XMPP login.
commands["POST files/token"] = function(_, ctl)
	return ctl.ok({ token = orglib.new_token() });
end

-- {id, size, text}: the file holds the text, or `size` zero bytes written sparse.
commands["POST files/create"] = function(args, ctl)
	if not fileslib.valid_id(args.id) then return ctl.fail("bad id"); end
	local f = assert(io.open(fileslib.path_of(args.id), "wb"));
	if args.text then
		f:write(args.text);
	elseif (tonumber(args.size) or 0) > 0 then
		f:seek("set", math.tointeger(args.size) - 1);
		f:write("\0");
	end
	f:close();
	return ctl.ok({ file = fileslib.path_of(args.id), size = fileslib.size_of(args.id) });
end

-- {id}: where the file lives and its size (exists false when absent).
commands["POST files/info"] = function(args, ctl)
	if not fileslib.valid_id(args.id) then return ctl.fail("bad id"); end
	local size = fileslib.size_of(args.id);
	return ctl.ok({ exists = size ~= nil, size = size or 0, file = fileslib.path_of(args.id),
		dir = fileslib.dir });
end

commands["POST files/delete"] = function(args, ctl)
	if not fileslib.valid_id(args.id) then return ctl.fail("bad id"); end
	os.remove(fileslib.path_of(args.id));
	return ctl.ok();
end

-- {id, method, mode ("cut", "stall", "ignore-range", "pace"), at, rate, count}: newest
-- first; empty id or method match any; without count until cleared. "pace" sends a
-- download at `rate` bytes a second.
commands["POST files/rule"] = function(args, ctl)
	local mode = args.mode;
	if mode ~= "cut" and mode ~= "stall" and mode ~= "ignore-range" and mode ~= "pace" then
		return ctl.fail("bad mode");
	end
	local rate = math.tointeger(tonumber(args.rate) or 0);
	if mode == "pace" and (not rate or rate < 1) then return ctl.fail("bad rate"); end
	local rule = { id = args.id, method = args.method, mode = mode, at = math.tointeger(args.at),
		rate = mode == "pace" and rate or nil };
	if args.count and args.count > 0 then rule.count = math.tointeger(args.count); end
	table.insert(fileslib.files.rules, 1, rule);
	return ctl.ok();
end

commands["POST files/rules/clear"] = function(_, ctl)
	for i = #fileslib.files.rules, 1, -1 do fileslib.files.rules[i] = nil; end
	return ctl.ok();
end

-- The requests as received: method, id, range, query, token (bool), status, first, ...
commands["GET files/log"] = function(_, ctl)
	local list = ctl.array();
	for _, e in ipairs(fileslib.files.log) do list:push(e); end
	return ctl.ok({ log = list });
end

commands["POST files/log/clear"] = function(_, ctl)
	for i = #fileslib.files.log, 1, -1 do fileslib.files.log[i] = nil; end
	return ctl.ok();
end

-- The file service's offline and chat-room files as it holds them.
commands["GET files/offline"] = function(_, ctl)
	local list = ctl.array();
	for _, f in pairs(vfslib.vfs.offline) do
		list:push({ id = f.id, name = f.name, sender = f.sender, receiver = f.receiver,
			status = f.status, size = f.size, ready = f.ready == true, stored = f.stored });
	end
	local shared = ctl.array();
	for _, f in pairs(vfslib.vfs.shared) do
		shared:push({ id = f.id, name = f.name, room = f.room, uploader = f.uploader,
			size = f.size, ready = f.ready == true, downloads = f.downloads or 0 });
	end
	return ctl.ok({ offline = list, shared = shared });
end

-- {sender, receiver, count, prefix, stored, whole_lists}: count offline files from the
-- sender to the receiver, ready, untaken, named prefix1.txt, prefix2.txt ..., all of one
-- stored file (its id: "stored", made with files/create). whole_lists: the service answers every list of offline
-- files whole, whatever page was asked, as a server that keeps no page would.
-- → count, first, last (ids).
commands["POST files/offline/many"] = function(args, ctl)
	local sender, receiver = lib.user_jid(args.sender), lib.user_jid(args.receiver);
	local count = math.tointeger(tonumber(args.count or 0));
	if not sender or not receiver or not count or count < 1 then
		return ctl.fail("need sender, receiver and a count of at least 1");
	end
	if not fileslib.valid_id(args.stored) or not fileslib.size_of(args.stored) then
		return ctl.fail("need a stored file");
	end
	local size = fileslib.size_of(args.stored);
	local now = lib.now_ms();
	local first, last;
	for i = 1, count do
		local id = ("many%09d"):format(i);
		vfslib.vfs.offline[id] = { id = id, name = ("%s%d.txt"):format(tostring(args.prefix or "many"), i), size = size,
			digest = "", sender = sender, receiver = receiver, status = 1, created = now + i,
			stored = args.stored, ready = true };
		first = first or id;
		last = id;
	end
	if args.whole_lists ~= nil then vfslib.vfs.whole_lists = args.whole_lists == true; end
	return ctl.ok({ count = count, first = first, last = last });
end

return { commands = commands, reset = function() fileslib.reset(); vfslib.reset(); end };
