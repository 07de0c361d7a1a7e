-- JSON-RPC methods about accounts.
local methods = {};

-- The login's account look-up: the key is what the user typed (user name, mobile
-- number or bare JID); the answer names the account that logs in.
methods["utils.client.searchUsername"] = function(params, ctx)
	local name, account = ctx.state.accounts.find(params.key);
	if not name or account.status == "delete" then
		return nil, { code = 1001, message = "user not found" };
	end
	return {
		username = name,
		status = account.status or "normal",
		jid = name .. "@" .. ctx.domain,
		mobile = account.mobile or "",
		name = account.display or name,
	};
end

-- Verification codes: one pending code per (number, purpose), valid for ten minutes
-- and for three wrong guesses; tests read the codes through the control channel
-- ("GET auth-codes"), as a person reads a text message.
local CODE_TTL_MS = 10 * 60 * 1000;
local MAX_TRIES = 3;
local SEND_LIMIT = 5;  -- codes per number per server run; more gives error 602

local release = module:require("zalvo_release");

local function codes(ctx)
	ctx.state.auth_codes = ctx.state.auth_codes or { by_phone = {}, sent = {} };
	return ctx.state.auth_codes;
end

local function new_code()
	local bytes = require "util.random".bytes(4);
	local n = 0;
	for i = 1, 4 do n = n * 256 + bytes:byte(i); end
	return string.format("%06d", n % 1000000);
end

local function phone_of(params)
	local phone = params.phone or params.authPhone;
	if type(phone) ~= "string" or not phone:match("^%+?%d+$") then return nil; end
	return phone;
end

local function find_by_mobile(ctx, phone)
	for _, name in ipairs(ctx.state.accounts.list()) do
		local account = ctx.state.accounts.get(name);
		if account and account.mobile == phone and account.status ~= "delete" then
			return name, account;
		end
	end
	return nil;
end

-- Takes the pending code of the number when it matches; any purpose.
local function check_code(ctx, phone, code, consume)
	local pending = codes(ctx).by_phone[phone];
	if not pending or ctx.lib.now_ms() > pending.expires then
		return nil, { code = 601, message = "auth code expired" };
	end
	if type(code) ~= "string" or code ~= pending.code then
		pending.tries = pending.tries + 1;
		if pending.tries >= MAX_TRIES then codes(ctx).by_phone[phone] = nil; end
		return nil, { code = 601, message = "auth code error" };
	end
	if consume then codes(ctx).by_phone[phone] = nil; else pending.verified = true; end
	return pending;
end

methods["org.user.isAuthKeyRegistered"] = function(params, ctx)
	local phone = type(params.key) == "string" and params.key or "";
	return { isRegistered = find_by_mobile(ctx, phone) ~= nil };
end

methods["utils.client.applyAuthCode"] = function(params, ctx)
	local phone = phone_of(params);
	if not phone then return nil, { code = 600, message = "bad phone number" }; end
	local purpose = params.type;
	if purpose ~= "userRegister" and purpose ~= "modifyPwd" then
		return nil, { code = 603, message = "bad type" };
	end
	local registered = find_by_mobile(ctx, phone) ~= nil;
	if purpose == "userRegister" and registered then
		return nil, { code = 604, message = "number already registered" };
	end
	if purpose == "modifyPwd" and not registered then
		return nil, { code = 605, message = "number not registered" };
	end
	local c = codes(ctx);
	c.sent[phone] = (c.sent[phone] or 0) + 1;
	if c.sent[phone] > SEND_LIMIT then return nil, { code = 602, message = "too many codes" }; end
	c.by_phone[phone] = {
		code = new_code(), purpose = purpose, channel = params.sendChannel or "text",
		expires = ctx.lib.now_ms() + CODE_TTL_MS, tries = 0,
	};
	return { result = 1 };
end

methods["utils.client.authCode"] = function(params, ctx)
	local phone = phone_of(params);
	if not phone then return nil, { code = 600, message = "bad phone number" }; end
	local ok, err = check_code(ctx, phone, params.authCode, false);
	if not ok then return nil, err; end
	return { result = 1 };
end

methods["org.user.register"] = function(params, ctx)
	local phone = phone_of(params);
	if not phone then return nil, { code = 600, message = "bad phone number" }; end
	if type(params.password) ~= "string" or params.password == "" then
		return nil, { code = 606, message = "password missing" };
	end
	if find_by_mobile(ctx, phone) then
		return nil, { code = 604, message = "number already registered" };
	end
	local pending = codes(ctx).by_phone[phone];
	if not pending or pending.purpose ~= "userRegister" then
		return nil, { code = 601, message = "auth code error" };
	end
	local ok, err = check_code(ctx, phone, params.authCode, true);
	if not ok then return nil, err; end
	local user = "u" .. phone:gsub("^%+", "");
	local name = type(params.name) == "string" and params.name ~= "" and params.name or user;
	local created, why = ctx.state.accounts.put({
		name = user, password = params.password, mobile = phone, display = name, status = "normal",
	});
	if not created then return nil, { code = -32000, message = tostring(why) }; end
	return { userId = user, phone = phone, name = name };
end

methods["utils.client.modifyPwd"] = function(params, ctx)
	local phone = phone_of(params);
	if not phone then return nil, { code = 600, message = "bad phone number" }; end
	if type(params.password) ~= "string" or params.password == "" then
		return nil, { code = 606, message = "password missing" };
	end
	local user = find_by_mobile(ctx, phone);
	if not user then return nil, { code = 605, message = "number not registered" }; end
	local pending = codes(ctx).by_phone[phone];
	if not pending or pending.purpose ~= "modifyPwd" then
		return nil, { code = 601, message = "auth code error" };
	end
	local ok, err = check_code(ctx, phone, params.authCode, true);
	if not ok then return nil, err; end
	ctx.state.accounts.put({ name = user, password = params.password });
	return { userId = user };
end

methods["utils.client.getGeneralConfig"] = function(params, ctx)
	local config = release.general_config(ctx.state);
	local list = require "util.array"();
	local names = type(params.propNames) == "table" and params.propNames or nil;
	if names then
		for _, name in ipairs(names) do
			if config[name] ~= nil then list:push({ name = name, value = config[name] }); end
		end
	else
		local keys = {};
		for name in pairs(config) do keys[#keys + 1] = name; end
		table.sort(keys);
		for _, name in ipairs(keys) do list:push({ name = name, value = config[name] }); end
	end
	return { properties = list };
end

methods["utils.client.queryInstallation"] = function(params, ctx)
	local r = release.get(ctx.state);
	local log = require "util.array"();
	for _, line in ipairs(r.versionLog) do log:push(line); end
	return { version = r.version, downloadURL = r.downloadURL, extControl = r.extControl,
		versionLog = log };
end

return methods;
