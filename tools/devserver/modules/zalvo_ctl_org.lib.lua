-- Control commands of the organisation service (zalvo_org), merged into /devctl.
local orglib = module:require("zalvo_org");

local commands = {};

local function summary(org)
	local departments, members = {}, {};
	for _, d in ipairs(org.departments) do
		departments[#departments + 1] = { id = d.id, name = d.name, parentId = d.parentId,
			orgVersion = d.orgVersion, memberCount = orglib.member_count(org, d),
			members = org.links[d.id] or {} };
	end
	for jid, m in pairs(org.members) do
		members[#members + 1] = { jid = jid, version = m.version,
			departments = orglib.member_departments(org, jid) };
	end
	table.sort(members, function(a, b) return a.jid < b.jid; end);
	return { tenant = org.tenant, departments = departments, members = members,
		generated = org.generated and org.generated.summary or nil, digest_mode = org.digest_mode };
end

local function jids_of(list)
	local out = {};
	for _, user in ipairs(list or {}) do out[#out + 1] = orglib.jid_of(user); end
	return out;
end

-- Sets a member's departments; every department whose list changes gets a new version.
local function set_membership(org, jid, wanted)
	local want = {};
	for _, d in ipairs(wanted) do want[d] = true; end
	for _, d in ipairs(org.departments) do
		local list = org.links[d.id] or {};
		org.links[d.id] = list;
		local at;
		for i, member in ipairs(list) do if member == jid then at = i; end end
		if at and not want[d.id] then
			table.remove(list, at);
			orglib.bump_department(d);
		elseif not at and want[d.id] then
			list[#list + 1] = jid;
			orglib.bump_department(d);
		end
	end
end

commands["GET org"] = function(_, ctl)
	return ctl.ok(summary(orglib.get()));
end

commands["POST org/reset"] = function(_, ctl)
	orglib.reset();
	return ctl.ok(summary(orglib.get()));
end

-- {id, name, valid, voiceGateway}
commands["POST org/tenant"] = function(args, ctl)
	local t = orglib.get().tenant;
	if args.id ~= nil then t.id = tostring(args.id); end
	if args.name ~= nil then t.name = tostring(args.name); end
	if args.valid ~= nil then t.valid = args.valid and true or false; end
	if args.voiceGateway ~= nil then t.voiceGateway = args.voiceGateway and true or false; end
	return ctl.ok({ tenant = t });
end

-- {id, name, parentId, bump, remove, members = [user or jid]}: creates, changes or
-- removes a department; a new member list or bump gives it a new version.
commands["POST org/department"] = function(args, ctl)
	local org = orglib.get();
	if type(args.id) ~= "string" or args.id == "" then return ctl.fail("need id"); end
	local d, index = orglib.department(org, args.id);
	if args.remove then
		if d then table.remove(org.departments, index); org.links[args.id] = nil; end
		return ctl.ok();
	end
	if not d then
		d = { id = args.id, name = "", parentId = "", orgVersion = "1", memberVisible = "true" };
		org.departments[#org.departments + 1] = d;
		org.links[d.id] = {};
	end
	if args.name ~= nil then d.name = tostring(args.name); end
	if args.parentId ~= nil then d.parentId = tostring(args.parentId); end
	if args.members ~= nil then
		org.links[d.id] = jids_of(args.members);
		orglib.bump_department(d);
	end
	if args.bump then orglib.bump_department(d); end
	return ctl.ok({ department = { id = d.id, orgVersion = d.orgVersion } });
end

-- {count, prefix, parentId}: that many new empty departments.
commands["POST org/departments/add"] = function(args, ctl)
	local org = orglib.get();
	local count = math.floor(tonumber(args.count) or 0);
	local prefix = args.prefix or "d-new-";
	for i = 1, count do
		local dept_id = prefix .. i;
		if not orglib.department(org, dept_id) then
			org.departments[#org.departments + 1] = { id = dept_id, name = "新部门" .. i,
				parentId = args.parentId or "", orgVersion = "1", memberVisible = "true" };
			org.links[dept_id] = {};
		end
	end
	return ctl.ok({ departments = #org.departments });
end

-- {user, nickname, title, photo ("ext", "bin", "none"), departments = [ids], remove}:
-- creates or changes a member; a changed card gets a new version.
commands["POST org/member"] = function(args, ctl)
	local org = orglib.get();
	if type(args.user) ~= "string" or args.user == "" then return ctl.fail("need user"); end
	local jid = orglib.jid_of(args.user);
	local user = jid:match("^([^@]+)");
	if args.remove then
		set_membership(org, jid, {});
		org.members[jid] = nil;
		return ctl.ok();
	end
	local m = org.members[jid];
	if not m or args.nickname ~= nil or args.title ~= nil or args.photo ~= nil then
		m = m or { jid = jid, user = user };
		m.card = orglib.make_card({ user = user, nick = args.nickname or user, title = args.title,
			full = args.full or user, head = args.head or user:sub(1, 1), cell = args.cell,
			photo = args.photo ~= "none" and args.photo or nil, short = args.short });
		m.version = orglib.new_version();
		org.members[jid] = m;
	end
	if args.departments ~= nil then set_membership(org, jid, args.departments); end
	return ctl.ok({ jid = jid, version = m.version, departments = orglib.member_departments(org, jid) });
end

-- {mode = "normal" | "missing" | "corrupt" | "cut"}: how the digest file is served.
commands["POST org/digest-mode"] = function(args, ctl)
	local modes = { normal = true, missing = true, corrupt = true, cut = true };
	if not modes[args.mode] then return ctl.fail("mode must be normal, missing, corrupt or cut"); end
	orglib.get().digest_mode = args.mode;
	return ctl.ok();
end

-- {members, departments, seed}: a generated tenant replaces the seed one.
commands["POST org/generate"] = function(args, ctl)
	local output, err = orglib.generate(args);
	if not output then return ctl.fail(err, 500); end
	return ctl.ok({ summary = output, departments = #orglib.get().departments });
end

return { commands = commands, reset = orglib.reset };
